/*
 * Turns image names into images and keeps the results in a process-wide store. A store lookup
 * scans the cached entries, then resolves the name through LoadPNG: a file in the images folder,
 * the file of the alias, and last an SVG drawing rendered at the size its table entry gives. The
 * alias and built-in tables are read once from Qt resources. Loading helpers throw on failure; the
 * store's getters catch that and cache whatever image they have, so the button and list helpers
 * get a valid reference either way.
 */
#include "gui/framework/icon_store.h"

#include "core/object/exceptions.h"
#include "core/platform/platform.h"
#include "core/text/text.h"

#include <QAbstractButton>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include <cmath>
#include <mutex>

namespace ondavera {

namespace {

constexpr const char* FormatError = "Only COLOR_RGBALPHA and COLOR_RGB formats are supported";

// name (lower case) = value, from a text resource.
std::map<std::string, std::string> ReadTable(const char* resource) {
    std::map<std::string, std::string> table;
    QFile file(resource);
    // A resource that cannot be opened gives an empty table, so lookups in it find nothing.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return table;
    }
    while (!file.atEnd()) {
        const std::string line = Trim(file.readLine().toStdString());
        const auto eq = line.find('=');
        if (eq != std::string::npos) {
            // Keys are lowered because lookups lower the name too; the value keeps its case.
            // emplace leaves an existing key alone, so the first of two equal keys wins.
            table.emplace(LowerCase(line.substr(0, eq)), line.substr(eq + 1));
        }
    }
    return table;
}

const std::map<std::string, std::string>& Aliases() {
    static const auto table = ReadTable(":/ondavera/icons/pngaliases.txt");
    return table;
}

// Built-in image name (lower case) = drawing,size.
const std::map<std::string, std::string>& BuiltIns() {
    static const auto table = ReadTable(":/ondavera/icons/images.txt");
    return table;
}

// A double underscore becomes a folder separator: nuvola__16x16__actions__filenew gives
// images/nuvola/16x16/actions/filenew.png under the folder. A single underscore stays, as in
// button_start.
std::string ImageFile(const std::string& folder, const std::string& name) {
    std::string path = folder + "images/";
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name.compare(i, 2, "__") == 0) {
            path += '/';
            ++i;
        } else {
            path += name[i];
        }
    }
    return path + ".png";
}

void LoadFile(QImage& image, const std::string& file) {
    if (!image.load(QString::fromStdString(file))) {
        throw EOndavera("Cannot read the image " + file);
    }
}

void LoadBuiltIn(QImage& image, const std::string& name) {
    const auto& table = BuiltIns();
    const auto it = table.find(LowerCase(name));
    if (it == table.end()) {
        throw EOndavera("No image named png_" + name);
    }
    const auto comma = it->second.find(',');
    const std::string drawing = it->second.substr(0, comma);
    // A value such as "folder,32" draws folder.svg at 32 by 32 pixels; without a comma the whole
    // value is the drawing and the size is 16.
    const int size = comma == std::string::npos ? 16 : std::stoi(it->second.substr(comma + 1));
    QSvgRenderer renderer(QString::fromStdString(":/ondavera/icons/" + drawing + ".svg"));
    if (!renderer.isValid()) {
        throw EOndavera("Cannot draw the image png_" + name);
    }
    image = QImage(size, size, QImage::Format_ARGB32);
    // A new QImage has undefined pixels, so it is cleared before the drawing is painted over it.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
}

// nearbyint follows the current rounding mode, by default to nearest with ties to even: 2.5 gives
// 2 and 3.5 gives 4.
int RoundHalfEven(double v) {
    return static_cast<int>(std::nearbyint(v));
}

std::uint8_t Channel(float v) {
    const float r = std::nearbyint(v);
    return static_cast<std::uint8_t>(std::clamp(r, 0.0f, 255.0f));
}

} // namespace

TPNGStore::TPNGStore(std::string programFolder) : folder_(std::move(programFolder)) {}

TPNGStore::~TPNGStore() = default;

std::unique_ptr<QImage> TPNGStore::Load(const std::string& name) {
    auto image = std::make_unique<QImage>();
    LoadPNG(*image, folder_, name, PNGAlias(name));
    return image;
}

// Names are compared with case here, although the alias and built-in tables ignore it, so two
// spellings take two entries. The reference outlives later additions: entries hold their image by
// pointer, and growing the vector moves only the pointers.
const QImage& TPNGStore::GetPNG(const std::string& iName) {
    for (const TEntry& e : entries_) {
        if (e.name == iName) {
            return *e.image;
        }
    }
    std::unique_ptr<QImage> image;
    try {
        image = Load(iName);
    } catch (...) {
        image = std::make_unique<QImage>();
    }
    entries_.push_back({iName, -1, std::move(image)});
    return *entries_.back().image;
}

const QImage& TPNGStore::GetSizedPNG(const std::string& iName, int iHeight) {
    for (const TEntry& e : entries_) {
        // The requested height matches too: an image that could not be brought to iHeight has
        // another height and would otherwise be loaded again at each call.
        if (e.name == iName && (e.image->height() == iHeight || e.requested == iHeight)) {
            return *e.image;
        }
    }
    auto image = std::make_unique<QImage>();
    try {
        LoadPNG(*image, folder_, iName, PNGAlias(iName));
        if (image->height() != iHeight) {
            const int width = RoundHalfEven(static_cast<double>(image->width()) * iHeight / image->height());
            try {
                // SmoothResizePNG refuses palette images and those one pixel wide or high; Qt's
                // own scaling then works on the still unchanged image.
                SmoothResizePNG(*image, width, iHeight);
            } catch (...) {
                *image = image->scaled(width, iHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            }
        }
    } catch (...) {
        // Whatever state it reached is cached: the failure is not retried.
    }
    entries_.push_back({iName, iHeight, std::move(image)});
    return *entries_.back().image;
}

TPNGStore& PNGStore() {
    static TPNGStore store(GetExecutableFolder());
    return store;
}

std::string PNGAlias(const std::string& iName) {
    const auto& table = Aliases();
    const auto it = table.find(LowerCase(iName));
    return it == table.end() ? std::string() : it->second;
}

void LoadPNG(QImage& iImage, const std::string& iFolder, const std::string& iName,
             const std::string& iAlias) {
    const std::string nameFile = ImageFile(iFolder, iName);
    // Existence alone decides: a file that is there but cannot be read raises an error instead of
    // passing on to the alias or the built-in image.
    if (QFileInfo::exists(QString::fromStdString(nameFile))) {
        LoadFile(iImage, nameFile);
        return;
    }
    if (!iAlias.empty()) {
        const std::string aliasFile = ImageFile(iFolder, iAlias);
        if (QFileInfo::exists(QString::fromStdString(aliasFile))) {
            LoadFile(iImage, aliasFile);
            return;
        }
    }
    // The alias's built-in image never falls back to the name's.
    LoadBuiltIn(iImage, iAlias.empty() ? iName : iAlias);
}

void SmoothResizePNG(QImage& iImage, int iWidth, int iHeight) {
    const QImage::Format format = iImage.format();
    const bool alpha = iImage.hasAlphaChannel();
    const bool rgb = format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 ||
                     format == QImage::Format_ARGB32_Premultiplied || format == QImage::Format_RGB888 ||
                     format == QImage::Format_RGBA8888 || format == QImage::Format_RGBX8888;
    // A null image has no accepted format and is refused here as well. Two pixels each way are the
    // least, because the scale divides by the size less one and each output pixel reads a
    // neighbour to the right and below.
    if (!rgb || iImage.width() < 2 || iImage.height() < 2 || iWidth < 0 || iHeight < 0) {
        throw EOndavera(FormatError);
    }
    // One 32-bit layout, with alpha not premultiplied, lets the rows be read as QRgb whatever the
    // input format was.
    const QImage source = iImage.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    QImage result(iWidth, iHeight, source.format());
    // Three source pixels to four give sx = 4 / 2 = 2, so x = 3 maps to 1.5 and mixes source
    // pixels 1 and 2 by halves.
    const float sx = static_cast<float>(iWidth) / static_cast<float>(source.width() - 1);
    const float sy = static_cast<float>(iHeight) / static_cast<float>(source.height() - 1);
    for (int y = 0; y < iHeight; ++y) {
        const float fy = static_cast<float>(y) / sy;
        const int iy = static_cast<int>(fy);
        const float wy1 = fy - static_cast<float>(iy);
        const float wy0 = 1.0f - wy1;
        const auto* row0 = reinterpret_cast<const QRgb*>(source.constScanLine(iy));
        const auto* row1 = reinterpret_cast<const QRgb*>(source.constScanLine(iy + 1));
        auto* out = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < iWidth; ++x) {
            const float fx = static_cast<float>(x) / sx;
            const int ix = static_cast<int>(fx);
            const float wx1 = fx - static_cast<float>(ix);
            const float wx0 = 1.0f - wx1;
            const QRgb p00 = row0[ix], p10 = row0[ix + 1], p01 = row1[ix], p11 = row1[ix + 1];
            auto mix = [&](int (*channel)(QRgb)) {
                return Channel(static_cast<float>(channel(p00)) * wx0 * wy0 +
                               static_cast<float>(channel(p10)) * wx1 * wy0 +
                               static_cast<float>(channel(p01)) * wx0 * wy1 +
                               static_cast<float>(channel(p11)) * wx1 * wy1);
            };
            out[x] = qRgba(mix(qRed), mix(qGreen), mix(qBlue), alpha ? mix(qAlpha) : 255);
        }
    }
    iImage = result;
}

void SetBitBtnPNG(QAbstractButton* iButton, const std::string& iName) {
    iButton->setIcon(QIcon(QPixmap::fromImage(PNGStore().GetPNG(iName))));
}

void SetSpeedButtonPNG(QAbstractButton* iButton, const std::string& iName) {
    SetBitBtnPNG(iButton, iName);
}

std::unique_ptr<TPNGImageList> CreatePNGImageList(int iSize, const TPNGImageList* iBase,
                                                  const std::vector<std::string>& iNames) {
    auto list = std::make_unique<TPNGImageList>();
    list->size = iSize;
    if (iBase) {
        list->images = iBase->images;
    }
    for (const std::string& name : iNames) {
        // A name that fails adds an empty image, so the list keeps step with iNames: name i sits
        // at the base's count plus i.
        list->images.push_back(PNGStore().GetPNG(name));
    }
    return list;
}

} // namespace ondavera
