#!/usr/bin/env python3
"""Writes tiny ONNX models for the tests into a folder of the build tree.

    onnx_models.py OUT_DIR [MORE_MODELS.py ...]

Each model is made by a function registered with @model("name") and lands in
OUT_DIR/name.onnx. Tests that need models of their own keep them in a file named
*_models.py beside them: it imports `model` (and the helpers) from this module and
registers its builders; the build passes every such file here. Images are float
tensors named "image" of shape (n, c, h, w), every dimension free unless a model
says otherwise.
"""
import os
import runpy
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 17
IR_VERSION = 8  # what ONNX Runtime 1.22 and python3-onnx 1.12 both know

_builders = {}


def model(name):
    """Registers a function returning an onnx.ModelProto as the model `name`."""
    def register(build):
        if name in _builders:
            raise SystemExit(f"model {name} is defined twice")
        _builders[name] = build
        return build
    return register


def image_input(name="image", dims=("n", "c", "h", "w"), elem=TensorProto.FLOAT):
    return helper.make_tensor_value_info(name, elem, list(dims))


def output(name="out", elem=TensorProto.FLOAT, dims=("on", "oc", "oh", "ow")):
    return helper.make_tensor_value_info(name, elem, list(dims))


def constant(name, values):
    return numpy_helper.from_array(np.asarray(values, dtype=np.float32), name)


def graph_model(nodes, inputs, outputs, initializers=(), name="test"):
    graph = helper.make_graph(list(nodes), name, list(inputs), list(outputs), list(initializers))
    made = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)])
    made.ir_version = IR_VERSION
    onnx.checker.check_model(made)
    return made


@model("identity")
def identity():
    return graph_model([helper.make_node("Identity", ["image"], ["out"])], [image_input()], [output()])


@model("x2")
def times_two():
    return graph_model([helper.make_node("Mul", ["image", "two"], ["out"])], [image_input()], [output()],
                       [constant("two", 2.0)])


@model("tile_mean")
def tile_mean():
    """Every pixel becomes its channel's mean over the tile."""
    nodes = [
        helper.make_node("ReduceMean", ["image"], ["mean"], axes=[2, 3], keepdims=1),
        helper.make_node("Mul", ["image", "zero"], ["blank"]),
        helper.make_node("Add", ["blank", "mean"], ["out"]),
    ]
    return graph_model(nodes, [image_input()], [output()], [constant("zero", 0.0)])


@model("zero_params")
def zero_params():
    """Zeros of the image's shape; takes a second input "params" of any shape."""
    nodes = [
        helper.make_node("Mul", ["image", "zero"], ["blank"]),
        helper.make_node("ReduceSum", ["params"], ["total"], keepdims=0),
        helper.make_node("Mul", ["total", "zero"], ["none"]),
        helper.make_node("Add", ["blank", "none"], ["out"]),
    ]
    return graph_model(nodes, [image_input(), image_input("params", ("p",))], [output()], [constant("zero", 0.0)])


@model("scale_input")
def scale_input():
    """Two inputs, the second named "scale" instead of "params" and left unused."""
    nodes = [helper.make_node("Identity", ["image"], ["out"])]
    return graph_model(nodes, [image_input(), image_input("scale", ("s",))], [output()])


@model("wrong_size")
def wrong_size():
    """One column per row: the output is smaller than the input."""
    nodes = [helper.make_node("ReduceMean", ["image"], ["out"], axes=[3], keepdims=1)]
    return graph_model(nodes, [image_input()], [output()])


@model("int_output")
def int_output():
    return graph_model([helper.make_node("Cast", ["image"], ["out"], to=TensorProto.INT64)], [image_input()],
                       [output(elem=TensorProto.INT64)])


CONV_KERNEL = [[1 / 16, 2 / 16, 1 / 16], [2 / 16, 4 / 16, 2 / 16], [1 / 16, 2 / 16, 1 / 16]]


@model("conv3")
def conv3():
    """A 3 x 3 binomial blur of each of three channels, zero beyond the edges."""
    weights = np.tile(np.asarray(CONV_KERNEL, dtype=np.float32), (3, 1, 1, 1))
    nodes = [helper.make_node("Conv", ["image", "weights"], ["out"], group=3, pads=[1, 1, 1, 1],
                              kernel_shape=[3, 3])]
    return graph_model(nodes, [image_input(dims=("n", 3, "h", "w"))], [output()], [constant("weights", weights)])


def main(argv):
    if len(argv) < 2:
        raise SystemExit(__doc__)
    out_dir = argv[1]
    sys.modules.setdefault("onnx_models", sys.modules[__name__])
    for extra in argv[2:]:
        if os.path.abspath(extra) != os.path.abspath(__file__):
            runpy.run_path(extra, run_name="test_models")
    os.makedirs(out_dir, exist_ok=True)
    for name, build in sorted(_builders.items()):
        path = os.path.join(out_dir, name + ".onnx")
        onnx.save(build(), path + ".part")
        os.replace(path + ".part", path)


if __name__ == "__main__":
    main(sys.argv)
