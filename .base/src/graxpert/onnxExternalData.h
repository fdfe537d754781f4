#pragma once
// Finds the tensors of an ONNX model that keep their data in another file. ONNX
// Runtime reads such data from whatever path the model names (an absolute path, or
// one that climbs out of the model's folder), so a model must be checked before it
// is handed over. The model's protocol buffer is walked along the messages that can
// hold a tensor (graphs, nodes, attributes, functions, sparse tensors, training
// graphs); everything else is skipped by its wire type. Stateless; any thread.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kelvo {

// The location named by the first tensor with external data ("?" when it names
// none); nothing when every tensor's data is inside the model. Throws error_t "ONNX
// model is damaged" for bytes that are not a well-formed protocol buffer of the
// model's shape (or nest deeper than any model needs).
std::optional<std::string> onnxExternalData(const uint8_t* data, size_t size);

}  // namespace kelvo
