#pragma once

#include <QKeyCombination>
#include <QString>

namespace ondavera {

// Stored short-cut values (virtual key code plus the Shift/Ctrl/Alt bits) and the keys of the
// window system. The stored values stay as older settings have them.

// The short-cut of a Qt key with its modifiers; 0 for a key the table does not know.
int ShortCutFromQt(QKeyCombination key);
// The virtual key code of a Qt key; 0 when unknown.
int VirtualKeyFromQt(int qtKey);
// The Qt key combination of a short-cut; Qt::Key_unknown for an unknown code.
QKeyCombination QtFromShortCut(int shortCut);
// The X keysym of a virtual key code; 0 when unknown.
unsigned KeysymFromVirtualKey(int virtualKey);
// The short-cut's display text ("Ctrl+F5"); the number for a key the table does not know.
QString ShortCutText(int shortCut);

} // namespace ondavera
