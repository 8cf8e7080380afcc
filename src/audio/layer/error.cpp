/*
 * Turns a numeric error code into a short English text and writes a fuller line to the log on the
 * way. A switch picks the text; the public function adds the number and the place for the log only
 * and returns the bare text to its caller.
 */
#include "audio/layer/error.h"

#include "audio/layer/library_log.h"

namespace oa {

namespace {

// The returned pointer refers to a string literal, so it stays valid and needs no freeing. The
// cases are plain numbers, not Err names: a value changed in Err must be changed here too. Some of
// them, such as 4 or 21, have no Err name and are reached only through the int overload.
const char* plainText(int code) {
    const char* text = nullptr;
    switch (code) {
    case 1:
        text = "not enough memory";
        break;
    case 2:
        text = "can't open the file";
        break;
    case 3:
        text = "can't find a free sound driver";
        break;
    case 4:
        text = "the sample buffer was lost";
        break;
    case 5:
        text = "invalid handle";
        break;
    case 6:
        text = "unsupported sample format";
        break;
    case 7:
        text = "invalid position";
        break;
    case 8:
        text = "the sound output is not started";
        break;
    case 9:
        text = "the sound output is not running";
        break;
    case 14:
        text = "already started or paused";
        break;
    case 18:
        text = "can't get a free channel";
        break;
    case 19:
        text = "an illegal type was specified";
        break;
    case 20:
        text = "an illegal parameter was specified";
        break;
    case 21:
        text = "no 3D support";
        break;
    case 22:
        text = "no EAX support";
        break;
    case 23:
        text = "illegal device number";
        break;
    case 24:
        text = "not playing";
        break;
    case 25:
        text = "illegal sample rate";
        break;
    case 27:
        text = "the stream is not a file stream";
        break;
    case 29:
        text = "no hardware voices available";
        break;
    case 31:
        text = "the MOD music has no sequence data";
        break;
    case 32:
        text = "no internet connection could be opened";
        break;
    case 33:
        text = "couldn't create the file";
        break;
    case 34:
        text = "effects are not enabled";
        break;
    case 37:
        text = "requested data is not available";
        break;
    case 38:
        text = "the channel only decodes and cannot play";
        break;
    case 39:
        text = "the sound system lacks a needed feature";
        break;
    case 40:
        text = "the connection timed out";
        break;
    case 41:
        text = "unsupported file format";
        break;
    case 42:
        text = "unavailable speaker";
        break;
    case 43:
        text = "a decoder add-on does not fit this version";
        break;
    case 44:
        text = "codec is not available/supported";
        break;
    case 45:
        text = "the file has ended";
        break;
    // Takes each number without a case, including 0 (Err::Ok) and -1 (Err::Unknown), so the text
    // is never null.
    default:
        text = "unknown audio error";
        break;
    }
    return text;
}

} // namespace

// For code 2 and the place "a.ogg" the log line is "audio error 2: can't open the file (a.ogg)",
// while the caller gets "can't open the file".
std::string errorText(int code, std::string_view where) {
    const char* text = plainText(code);
    // The user reads what went wrong; the number, and the device and rate it met, are for the
    // debug log.
    std::string line = "audio error " + std::to_string(code) + ": " + text;
    if (!where.empty()) {
        line += " (";
        line += where;
        line += ")";
    }
    // Runs on each call, so asking twice for the same error's text, also through Result::text(),
    // logs it twice.
    logLibraryText(line);
    return text;
}

} // namespace oa
