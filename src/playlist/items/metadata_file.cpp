/*
 * Derives metadata file names from the last "/" and "." of a name, touching the disk only to test
 * whether a file exists. Reading falls back from the central file to the one beside the audio
 * file, while writing goes by the folder setting alone. The other helpers parse a tilde number and
 * strip file names from stored XML.
 */
#include "playlist/items/metadata_file.h"

#include "core/lists/xml.h"
#include "core/object/exceptions.h"
#include "core/text/format.h"
#include "core/text/regexpr.h"

#include <filesystem>
#include <limits>

namespace ondavera {

namespace {

bool IsFullPath(const std::string& fileName) {
    return !fileName.empty() && fileName.front() == '/';
}

// The error_code overload makes a failed check count as a missing file instead of raising an
// exception.
bool IsRegularFile(const std::string& name) {
    std::error_code ec;
    return !name.empty() && std::filesystem::is_regular_file(name, ec);
}

} // namespace

// Only the last path part is used: "/meta" and "/music/a.mp3" give "/meta/a.mp3.vqm", so audio
// files of one name in different folders share one central file.
std::string CentralVQMName(const std::string& folder, const std::string& audioFile) {
    std::string name = folder;
    if (!name.empty() && name.back() != '/') {
        name += '/';
    }
    const std::size_t slash = audioFile.rfind('/');
    name += slash == std::string::npos ? audioFile : audioFile.substr(slash + 1);
    return name + ".vqm";
}

std::string BesideVQMName(const std::string& audioFile) {
    return IsFullPath(audioFile) ? audioFile + ".vqm" : std::string();
}

std::string FindVQMFile(const std::string& folder, const std::string& audioFile) {
    if (!folder.empty()) {
        std::string central = CentralVQMName(folder, audioFile);
        if (IsRegularFile(central)) {
            return central;
        }
    }
    std::string beside = BesideVQMName(audioFile);
    return IsRegularFile(beside) ? beside : std::string();
}

std::string VQMFileToWrite(const std::string& folder, const std::string& audioFile) {
    std::string name = folder.empty() ? BesideVQMName(audioFile) : CentralVQMName(folder, audioFile);
    if (name.empty()) {
        throw EOndavera(Format("Cannot write the metadata file of %s: not a full file name", audioFile));
    }
    return name;
}

std::string RemoveFileExtension(const std::string& fileName) {
    const std::size_t dot = fileName.rfind('.');
    const std::size_t slash = fileName.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return fileName;
    }
    return fileName.substr(0, dot);
}

std::string FileExtension(const std::string& fileName) {
    return fileName.substr(RemoveFileExtension(fileName).size());
}

// The extension is cut first, so "Opener~2.3" with no further extension loses ".3" and gives 2 s.
std::optional<TTimeValue> TildeValue(const std::string& fileName) {
    TOndaveraRegExpr expression("~(\\d+(\\.(\\d+))?)$");
    if (!expression.Exec(RemoveFileExtension(fileName))) {
        return std::nullopt;
    }
    // Whole seconds and up to seven decimals, in integers: "2.3" is 23,000,000 units, not
    // the 22,999,999 a single-precision number gives.
    const std::string number = expression.GetMatch(1);
    const std::size_t dot = number.find('.');
    const std::string whole = number.substr(0, dot);
    const std::string fraction = dot == std::string::npos ? std::string() : number.substr(dot + 1);
    // One second below the limit leaves room for the fraction added at the end.
    constexpr std::int64_t Largest = std::numeric_limits<std::int64_t>::max() / TimeValuesPerSecond - 1;
    std::int64_t seconds = 0;
    for (char c : whole) {
        // Tested before the multiplication, which could overflow; the last digit can still pass
        // the limit, hence the second test below.
        if (seconds > Largest / 10) {
            return std::nullopt;
        }
        seconds = seconds * 10 + (c - '0');
    }
    if (seconds > Largest) {
        return std::nullopt;
    }
    std::int64_t units = 0;
    std::int64_t scale = TimeValuesPerSecond / 10;
    // For "2.3" the digit adds 3 × 1,000,000 units; the scale reaches zero after seven digits and
    // the rest is cut, not rounded.
    for (std::size_t i = 0; i < fraction.size() && scale > 0; ++i, scale /= 10) {
        units += (fraction[i] - '0') * scale;
    }
    return TTimeValue{seconds * TimeValuesPerSecond + units};
}

void RemoveFilenameElements(const Ref<IXMLNode>& element) {
    Ref<IXMLNode> child = element->GetFirstChild();
    while (child) {
        // Read before the removal, since a removed child no longer leads to its sibling.
        Ref<IXMLNode> next = child->GetNextSibling();
        if (child->GetNodeType() == ELEMENT_NODE && child->GetNodeName() == "Filename") {
            element->RemoveChild(child);
        }
        child = next;
    }
}

} // namespace ondavera
