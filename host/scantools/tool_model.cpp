/*
 * Loads an OBJ file into the mesh tools' reader, reporting open failures through the tool file
 * helpers.
 */
#include "host/scantools/tool_model.h"

#include "host/core/host_core.h"
#include "host/core/paths.h"
#include "host/mesh/mesh_tools.h"
#include "host/scantools/tool_files.h"

namespace ph {

ModelLoad loadToolModel(MeshTools& mesh, const std::string& name) {
  // Freed before opening, so a file that fails to open also leaves no model.
  mesh.reader.freeObj();
  mesh.state.workingFolder = parentDir(name);
  const FilePtr in = openToolInput(mesh.core, name);
  if (!in) return ModelLoad::NotOpened;
  mesh.state.clearMeshAbort();
  const bool ok = mesh.reader.loadObj(in.get(), name);
  mesh.core.ui.showProgress(110);
  if (ok) return ModelLoad::Loaded;
  mesh.reader.freeObj();
  return ModelLoad::NotRead;
}

}  // namespace ph
