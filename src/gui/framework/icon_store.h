#pragma once

#include <QImage>

#include <map>
#include <memory>
#include <string>
#include <vector>

class QAbstractButton;

namespace ondavera {

// Every window's icons and button glyphs, from one cache of named images. A name such as
// "button_start" or "nuvola__16x16__actions__filenew" ("__" stands for a folder) resolves, in
// this order, to a PNG in the "images" folder beside the program (so a user can replace any
// icon), to the file of its alias, or to a built-in image (the project's own drawings). Window
// thread only: the store has no lock. Images belong to the store; callers copy or paint them.
class TPNGStore {
public:
    // `programFolder` (with a trailing separator) holds the "images" folder.
    explicit TPNGStore(std::string programFolder);
    ~TPNGStore();
    TPNGStore(const TPNGStore&) = delete;
    TPNGStore& operator=(const TPNGStore&) = delete;

    // The first cached image of exactly this name, whatever its size; otherwise it is loaded
    // and cached. Never fails: a name that cannot be loaded gives an empty image, cached too,
    // so the failure is not retried.
    const QImage& GetPNG(const std::string& iName);
    // The image at a height, keeping the aspect ratio (width rounded half to even): the first
    // cached entry of the name at exactly that height, otherwise loaded, scaled and cached
    // under the plain name. Never fails.
    const QImage& GetSizedPNG(const std::string& iName, int iHeight);

    // How many images are cached (for tests).
    std::size_t Count() const { return entries_.size(); }

private:
    struct TEntry {
        std::string name;
        // The height asked of GetSizedPNG (-1 for GetPNG): a failed scaling is not retried.
        int requested;
        std::unique_ptr<QImage> image;
    };
    std::unique_ptr<QImage> Load(const std::string& name);

    std::string folder_;
    std::vector<TEntry> entries_;
};

// The store of the process, over the program's folder; created on first use.
TPNGStore& PNGStore();

// The alias of a name from the built-in alias table (names compared without regard to case);
// empty when it has none.
std::string PNGAlias(const std::string& iName);

// Loads one image: the name's file in `iFolder` + "images", else the alias's file, else the
// built-in image of the alias when there is one, otherwise of the name. Raises EOndavera
// when the chosen file or built-in image cannot be read.
void LoadPNG(QImage& iImage, const std::string& iFolder, const std::string& iName, const std::string& iAlias);

// Bilinear resampling in place, single precision, channels rounded half to even. Only RGB
// and RGB-with-alpha images; others raise "Only COLOR_RGBALPHA and COLOR_RGB formats are
// supported", and so does an image one pixel wide or high (it has nothing to interpolate).
void SmoothResizePNG(QImage& iImage, int iWidth, int iHeight);

// Sets the glyph of a push button or of a tool bar button to the image of the name.
void SetBitBtnPNG(QAbstractButton* iButton, const std::string& iName);
void SetSpeedButtonPNG(QAbstractButton* iButton, const std::string& iName);

// Images of one size built from names, for views and tool bars.
struct TPNGImageList {
    int size = 0;
    std::vector<QImage> images;
};
// A new list of `iSize` pixels: the images of `iBase` first (when given), then one per name.
std::unique_ptr<TPNGImageList> CreatePNGImageList(int iSize, const TPNGImageList* iBase,
                                                  const std::vector<std::string>& iNames);

} // namespace ondavera
