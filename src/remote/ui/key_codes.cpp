/*
 * Translates keys between virtual key codes, Qt keys and X keysyms. Letters, digits, function keys
 * and keypad digits are computed from the start of their ranges; what is left is searched in kKeys
 * from the top, where the first match wins. A short-cut is a virtual key code with modifier bits
 * added, so the short-cut functions build on the plain key translation. A key without a
 * translation comes back as 0, or as Qt::Key_unknown on the way to Qt.
 */
#include "remote/ui/key_codes.h"

#include "remote/hotkey_remote.h"

#include <QKeySequence>

#include <array>

namespace ondavera {

namespace {

// One key in all three numberings, so that a single row serves the lookups in either direction.
struct TKey {
    int virtualKey;
    int qtKey;
    unsigned keysym;
};

// Keys that are neither letters, digits nor function keys.
constexpr std::array kKeys = {
    TKey{0x08, Qt::Key_Backspace, 0xff08},  TKey{0x09, Qt::Key_Tab, 0xff09},
    TKey{0x0D, Qt::Key_Return, 0xff0d},     TKey{0x13, Qt::Key_Pause, 0xff13},
    TKey{0x1B, Qt::Key_Escape, 0xff1b},     TKey{0x20, Qt::Key_Space, 0x0020},
    TKey{0x21, Qt::Key_PageUp, 0xff55},     TKey{0x22, Qt::Key_PageDown, 0xff56},
    TKey{0x23, Qt::Key_End, 0xff57},        TKey{0x24, Qt::Key_Home, 0xff50},
    TKey{0x25, Qt::Key_Left, 0xff51},       TKey{0x26, Qt::Key_Up, 0xff52},
    TKey{0x27, Qt::Key_Right, 0xff53},      TKey{0x28, Qt::Key_Down, 0xff54},
    TKey{0x2D, Qt::Key_Insert, 0xff63},     TKey{0x2E, Qt::Key_Delete, 0xffff},
    TKey{0xBA, Qt::Key_Semicolon, 0x003b},  TKey{0xBB, Qt::Key_Equal, 0x003d},
    TKey{0xBC, Qt::Key_Comma, 0x002c},      TKey{0xBD, Qt::Key_Minus, 0x002d},
    TKey{0xBE, Qt::Key_Period, 0x002e},     TKey{0xBF, Qt::Key_Slash, 0x002f},
    TKey{0xC0, Qt::Key_QuoteLeft, 0x0060},  TKey{0xDB, Qt::Key_BracketLeft, 0x005b},
    TKey{0xDC, Qt::Key_Backslash, 0x005c},  TKey{0xDD, Qt::Key_BracketRight, 0x005d},
    TKey{0xDE, Qt::Key_Apostrophe, 0x0027},
    // The keypad's; minus and slash of the main block come first above.
    TKey{0x6A, Qt::Key_Asterisk, 0xffaa},   TKey{0x6B, Qt::Key_Plus, 0xffab},
    TKey{0x6D, Qt::Key_Minus, 0xffad},      TKey{0x6F, Qt::Key_Slash, 0xffaf},
};

// These ranges are inclusive: 0x70 to 0x87 gives 24 function keys, 0x60 to 0x69 the ten keypad
// digits.
constexpr int kVkF1 = 0x70;
constexpr int kVkF24 = 0x87;
constexpr int kVkNumpad0 = 0x60;
constexpr int kVkNumpad9 = 0x69;

} // namespace

int VirtualKeyFromQt(int qtKey) {
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) {
        return 'A' + (qtKey - Qt::Key_A);
    }
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) {
        return '0' + (qtKey - Qt::Key_0);
    }
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24) {
        return kVkF1 + (qtKey - Qt::Key_F1);
    }
    // Enter and Return share one code, so a stored Enter comes back as Return.
    if (qtKey == Qt::Key_Enter) {
        return 0x0D;
    }
    // Minus and slash stand in the table twice. The first row wins, so Key_Minus gives 0xBD here
    // and never the keypad's 0x6D.
    for (const TKey& key : kKeys) {
        if (key.qtKey == qtKey) {
            return key.virtualKey;
        }
    }
    return 0;
}

int ShortCutFromQt(QKeyCombination key) {
    int virtualKey = VirtualKeyFromQt(key.key());
    // VirtualKeyFromQt sees no modifiers and takes keypad 5 for '5' (0x35). With the keypad
    // modifier it becomes 0x60 + 5 = 0x65. Asterisk and plus need no case, as their only rows hold
    // the keypad codes.
    if (key.keyboardModifiers() & Qt::KeypadModifier) {
        if (key.key() >= Qt::Key_0 && key.key() <= Qt::Key_9) {
            virtualKey = kVkNumpad0 + (key.key() - Qt::Key_0);
        } else if (key.key() == Qt::Key_Minus) {
            virtualKey = 0x6D;
        } else if (key.key() == Qt::Key_Slash) {
            virtualKey = 0x6F;
        }
    }
    if (virtualKey == 0) {
        return 0;
    }
    int shortCut = virtualKey;
    const Qt::KeyboardModifiers modifiers = key.keyboardModifiers();
    if (modifiers & Qt::ShiftModifier) {
        shortCut |= kShortCutShift;
    }
    if (modifiers & Qt::ControlModifier) {
        shortCut |= kShortCutCtrl;
    }
    if (modifiers & Qt::AltModifier) {
        shortCut |= kShortCutAlt;
    }
    return shortCut;
}

// Undoes ShortCutFromQt: code 0x74 with the Ctrl bit is F1 + 4, so it becomes Ctrl+F5.
QKeyCombination QtFromShortCut(int shortCut) {
    const int virtualKey = ShortCutKey(shortCut);
    Qt::Key qtKey = Qt::Key_unknown;
    Qt::KeyboardModifiers modifiers;
    if (virtualKey >= 'A' && virtualKey <= 'Z') {
        qtKey = Qt::Key(Qt::Key_A + (virtualKey - 'A'));
    } else if (virtualKey >= '0' && virtualKey <= '9') {
        qtKey = Qt::Key(Qt::Key_0 + (virtualKey - '0'));
    } else if (virtualKey >= kVkF1 && virtualKey <= kVkF24) {
        qtKey = Qt::Key(Qt::Key_F1 + (virtualKey - kVkF1));
    } else if (virtualKey >= kVkNumpad0 && virtualKey <= kVkNumpad9) {
        qtKey = Qt::Key(Qt::Key_0 + (virtualKey - kVkNumpad0));
        modifiers |= Qt::KeypadModifier;
    } else {
        for (const TKey& key : kKeys) {
            if (key.virtualKey == virtualKey) {
                qtKey = Qt::Key(key.qtKey);
                break;
            }
        }
        // Without this modifier the keypad's minus (0x6D) would turn into 0xBD when it is passed
        // through ShortCutFromQt again.
        if (virtualKey >= 0x6A && virtualKey <= 0x6F) {
            modifiers |= Qt::KeypadModifier;
        }
    }
    if (shortCut & kShortCutShift) {
        modifiers |= Qt::ShiftModifier;
    }
    if (shortCut & kShortCutCtrl) {
        modifiers |= Qt::ControlModifier;
    }
    if (shortCut & kShortCutAlt) {
        modifiers |= Qt::AltModifier;
    }
    return QKeyCombination(modifiers, qtKey);
}

unsigned KeysymFromVirtualKey(int virtualKey) {
    // Letters use the lower-case keysym: 'A' (0x41) gives 'a' (0x61). Digits have the same number
    // in both sets.
    if (virtualKey >= 'A' && virtualKey <= 'Z') {
        return 'a' + (virtualKey - 'A');
    }
    if (virtualKey >= '0' && virtualKey <= '9') {
        return static_cast<unsigned>(virtualKey);
    }
    // F5, code 0x74, gives 0xffbe + 4 = 0xffc2.
    if (virtualKey >= kVkF1 && virtualKey <= kVkF24) {
        return 0xffbe + (virtualKey - kVkF1);
    }
    if (virtualKey >= kVkNumpad0 && virtualKey <= kVkNumpad9) {
        return 0xffb0 + (virtualKey - kVkNumpad0);
    }
    for (const TKey& key : kKeys) {
        if (key.virtualKey == virtualKey) {
            return key.keysym;
        }
    }
    return 0;
}

QString ShortCutText(int shortCut) {
    const QKeyCombination key = QtFromShortCut(shortCut);
    // The number shown is the whole short-cut value, modifier bits included.
    if (key.key() == Qt::Key_unknown) {
        return QString::number(shortCut);
    }
    return QKeySequence(key).toString(QKeySequence::NativeText);
}

} // namespace ondavera
