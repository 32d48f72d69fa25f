#pragma once
// The one way the scan tools read an OBJ into the mesh tools' model.
#include <string>

namespace ph {

class MeshTools;

enum class ModelLoad { Loaded, NotOpened, NotRead };

// Frees the model, sets the working folder to the file's folder, clears
// the abort and reads the file. On failure (told) the model is freed again.
ModelLoad loadToolModel(MeshTools& mesh, const std::string& name);
inline bool loadedToolModel(MeshTools& mesh, const std::string& name) {
  return loadToolModel(mesh, name) == ModelLoad::Loaded;
}

}  // namespace ph
