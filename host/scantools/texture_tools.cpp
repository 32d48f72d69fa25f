/*
 * Wires the texture groups to the window's controls. bindItems turns each pair in a table into a
 * click handler that calls the member function on its group. Each constructor sets up the group's
 * timers: the head texture gets two one-second timers, each running the tool once, and painting
 * gets a five-second timer that rescans tracked points without forcing. TextureTools builds the
 * four groups and binds them in order.
 */
#include "host/scantools/texture_tools.h"

#include <utility>

#include "host/core/host_core.h"
#include "host/mesh/mesh_tools.h"

namespace ph {

namespace {
// Binds the window's control names to a group's handlers.
template <class Group, std::size_t N>
void bindItems(Controls& controls, Group* group, const std::pair<const char*, void (Group::*)()> (&items)[N]) {
  // The group pointer and the member pointer are captured by value, so each group must live as
  // long as the controls that hold these handlers.
  for (const auto& [name, handler] : items) controls.bindClick(name, [group, h = handler] { (group->*h)(); });
}
}  // namespace

void TextureToolGroup::askText(const char* prompt, std::string& value) {
  // Cancel gives no answer, which leaves value as it was.
  if (auto a = core_.ui.inputBox("input", prompt, value)) value = *a;
}

std::string TextureToolGroup::inWork(const std::string& name) const { return mesh_.workFolder() + "/" + name; }

std::string TextureToolGroup::defaultModel() const { return inWork("scan.obj"); }

void TextureToolGroup::repaintPicture() {
  if (mesh_.view) mesh_.view->imageChanged();
}

void PlanarTextures::attachMenus(Controls& controls) {
  const std::pair<const char*, void (PlanarTextures::*)()> items[] = {
      {"stl2texture1", &PlanarTextures::askPlanarColourTexture},
      {"faceTexture1", &PlanarTextures::askPlanarFaceTexture},
  };
  bindItems(controls, this, items);
}

HeadTexture::HeadTexture(HostCore& core, MeshTools& mesh, ScanModelNames& names)
    : TextureToolGroup(core, mesh),
      names_(names),
      headstarter_(core.clock.createTimer("headstarter")),
      laterCilTture_(core.clock.createTimer("LaterCilTture")) {
  headstarter_->setInterval(1000);
  headstarter_->setHandler([this] { runHeadTextureOnce(*headstarter_); });
  laterCilTture_->setInterval(1000);
  laterCilTture_->setHandler([this] { runHeadTextureOnce(*laterCilTture_); });
}

HeadTexture::~HeadTexture() {
  // The click handler set in attachMenus captures this, so it is cleared before the object goes
  // away.
  if (mesh_.pictureClick) mesh_.pictureClick = nullptr;
}

void HeadTexture::attachMenus(Controls& controls) {
  const std::pair<const char*, void (HeadTexture::*)()> items[] = {{"headtture1", &HeadTexture::runHeadTexture}};
  bindItems(controls, this, items);
  mesh_.pictureClick = [this](int x, int y) { markHeadAxis(x, y); };
}

TexturePainting::TexturePainting(HostCore& core, MeshTools& mesh)
    : TextureToolGroup(core, mesh), txtuScan_(core.clock.createTimer("TxtuScan")) {
  txtuScan_->setInterval(5000);
  txtuScan_->setHandler([this] { scanTrackedPoints(false); });
}

void TexturePainting::attachMenus(Controls& controls) {
  const std::pair<const char*, void (TexturePainting::*)()> items[] = {
      {"texturePoints1", &TexturePainting::toggleTracking},
      {"txtuWRaster1", &TexturePainting::askPaintTextures},
      {"colordialog3", &TexturePainting::chooseFillColour},
      {"objUnWhite1", &TexturePainting::askUnWhite},
      {"triasplit1", &TexturePainting::splitPictureTriangles},
      {"mirelsingle1Item", &TexturePainting::packTextureAtlas},
  };
  bindItems(controls, this, items);
}

void ImageTools::attachMenus(Controls& controls) {
  const std::pair<const char*, void (ImageTools::*)()> items[] = {
      {"bmptodepth1", &ImageTools::askDepthPictureToObj},
      {"colormpy1", &ImageTools::askMultiplyColours},
      {"blendwheel1", &ImageTools::drawBlendWheel},
      {"ev1Item", &ImageTools::drawSegmentsFile},
      {"exectest1", &ImageTools::testPngConversion},
  };
  bindItems(controls, this, items);
}

// names is declared before planar and head, so it is constructed before they take references to
// it.
TextureTools::TextureTools(HostCore& core, MeshTools& mesh)
    : planar(core, mesh, names), head(core, mesh, names), painting(core, mesh), images(core, mesh) {}

void TextureTools::attachMenus(Controls& controls) {
  planar.attachMenus(controls);
  head.attachMenus(controls);
  painting.attachMenus(controls);
  images.attachMenus(controls);
}

}  // namespace ph
