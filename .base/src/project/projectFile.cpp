// Project files: saving and loading the document, project ids, comparing paths.
#include <filesystem>
#include <random>
#include <utility>
#include <vector>

#include "common/error.h"
#include "nodes/documentFields.h"
#include "project/documentFile.h"
#include "project/projectDocument.h"
#include "project/projectPaths.h"

namespace kelvo {

namespace {

// Written into each saved project and required by hasFormat on load.
constexpr int32_t kProjectVersion = 5;

// window and maximized are written only when windowKnown, and panel only when panelKnown, so a
// load leaves those fields at their defaults.
json::value viewportValue(const ProjectUiState& ui) {
  json::value viewport;
  viewport("zoom") = static_cast<double>(ui.zoom);
  viewport("pan") = document::pointValue(ui.pan);
  if (ui.windowKnown) {
    viewport("window") = json::value{ui.windowX, ui.windowY, ui.windowWidth, ui.windowHeight};
    viewport("maximized") = ui.maximized;
  }
  if (ui.panelKnown) viewport("panel") = static_cast<double>(ui.panel);
  return viewport;
}

// Any of the three numeric kinds counts; a bool or a string in "panel" is ignored.
bool isNumber(const json::value& value) {
  const json::type kind = value.get_type();
  return kind == json::type::int32 || kind == json::type::int64 || kind == json::type::float64;
}

void readViewport(const json::value& viewport, ProjectUiState& ui) {
  ui.zoom = viewport("zoom").as_float();
  if (vec2 pan; document::readPoint(viewport("pan"), pan) && document::finitePoint(pan)) ui.pan = pan;
  const json::value& window = viewport("window");
  const size_t count = window.get_type() == json::type::array ? window.array().size() : 0;
  // Four entries give position and size, and two give only the size. Any other count leaves the
  // window fields untouched.
  if (count == 4) {
    ui.windowX = window[0].as_int();
    ui.windowY = window[1].as_int();
    ui.windowWidth = window[2].as_int();
    ui.windowHeight = window[3].as_int();
    ui.windowPositionKnown = true;
  } else if (count == 2) {
    ui.windowWidth = window[0].as_int();
    ui.windowHeight = window[1].as_int();
  }
  if (count == 4 || count == 2) {
    ui.maximized = document::isTrue(viewport("maximized"));
    // A size of 0 or less leaves windowKnown false even when the position was read, e.g. [10, 10,
    // 0, 600].
    ui.windowKnown = ui.windowWidth > 0 && ui.windowHeight > 0;
  }
  if (isNumber(viewport("panel"))) {
    ui.panel = viewport("panel").as_float();
    // A zero or negative panel is stored but marked unknown.
    ui.panelKnown = ui.panel > 0;
  }
}

}  // namespace

void ProjectDocument::saveProject(const std::string& path, const Graph& graph, const ProjectUiState& ui,
                                  const std::string& projectId) {
  // The file written is linkedFile(path). Import paths are rewritten against its folder with true
  // here and false in loadProject.
  const std::string file = linkedFile(path);
  const std::filesystem::path folder = absoluteNormal(file).parent_path();
  json::value graphDocument = graph.writeDocument(true);
  rewriteImportPaths(graphDocument, folder, true);

  json::value project;
  project("format") = "kelvo.project";
  project("version") = kProjectVersion;
  project("projectId") = projectId;
  project("graph") = std::move(graphDocument);
  project("viewport") = viewportValue(ui);
  const std::vector<uint8_t> bytes = project.to_bytes();
  writeFileAtomically(file, bytes.data(), bytes.size());
}

LoadedProject ProjectDocument::loadProject(const std::string& path, const NodeMaker& makeNode) {
  const std::vector<uint8_t> bytes = readDocumentBytes(path);
  json::value project;
  // An unparsable file, a non-object or a wrong format all give the same message with only the
  // file name; a right format with an unaccepted version gives "unsupported project document".
  if (bytes.empty() || !json::value::bson_reader::parse_data(bytes.data(), bytes.size(), project) ||
      project.get_type() != json::type::object || project("format").get_type() != json::type::string ||
      project("format").as_string() != "kelvo.project")
    throw error_t("%s is not a Kelvo project", std::filesystem::path(path).filename().c_str());
  if (!document::hasFormat(project, "kelvo.project", kProjectVersion)) throw error_t("unsupported project document");
  if (project("graph").get_type() != json::type::object) throw error_t("project graph is missing");
  json::value graphDocument = project("graph");
  rewriteImportPaths(graphDocument, absoluteNormal(linkedFile(path)).parent_path(), false);

  LoadedProject loaded;
  // A missing or non-string id leaves LoadedProject's default.
  if (project("projectId").get_type() == json::type::string) loaded.projectId = project("projectId").as_string();
  loaded.graph = Graph::readDocument(graphDocument, makeNode, true);
  if (project("viewport").get_type() == json::type::object) readViewport(project("viewport"), loaded.ui);
  return loaded;
}

std::string ProjectDocument::makeProjectId() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device device;
  uint8_t bytes[16];
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(device() & 0xff);
  // These set the version nibble to 4 and the variant bits to 10 of a random UUID. The hyphens
  // before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 hex form.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80);
  std::string id;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
    id += kHex[bytes[i] >> 4];
    id += kHex[bytes[i] & 0x0f];
  }
  return id;
}

bool ProjectDocument::sameProjectFile(const std::string& a, const std::string& b) {
  // Two empty paths are the same project; one empty path matches nothing.
  if (a.empty() || b.empty()) return a.empty() && b.empty();
  return absoluteNormal(a).string() == absoluteNormal(b).string();
}

}  // namespace kelvo
