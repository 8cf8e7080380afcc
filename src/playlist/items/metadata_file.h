#pragma once

#include "core/object/interface.h"
#include "core/text/time_value.h"

#include <optional>
#include <string>

namespace ondavera {

class IXMLNode;

// Names of the metadata file (".vqm") of an audio file: beside it ("<audio file>.vqm"), or
// in the central folder ("<folder>/<name.ext>.vqm") when one is configured. A file name that
// is not a full path (a name written on another system) has no "beside" file: it would land
// in the current folder.
std::string CentralVQMName(const std::string& folder, const std::string& audioFile);
// Empty for a name that is not a full path.
std::string BesideVQMName(const std::string& audioFile);

// The metadata file to read: the central one when the folder is set and it exists, else the
// one beside the audio file when that exists; empty when there is none. Only regular files
// count.
std::string FindVQMFile(const std::string& folder, const std::string& audioFile);
// The metadata file to write: central when the folder is set, else beside. EOndavera when
// there is none (no folder and a name that is not a full path).
std::string VQMFileToWrite(const std::string& folder, const std::string& audioFile);

// The name without its last extension (from the last "." after the last "/").
std::string RemoveFileExtension(const std::string& fileName);
// The extension with its dot; empty when there is none.
std::string FileExtension(const std::string& fileName);

// The seconds that a tilde and a number at the end of the name (extension removed) count
// back from the end of the item: "Opener~3.5.mp3" gives 3.5 s, read exactly with "." as the
// decimal separator and cut to 100 ns. None when the name has no such ending or the number
// is too large.
std::optional<TTimeValue> TildeValue(const std::string& fileName);

// Drops the "Filename" children of stored item XML that must not rename the item it loads
// into (metadata files, tags).
void RemoveFilenameElements(const Ref<IXMLNode>& element);

} // namespace ondavera
