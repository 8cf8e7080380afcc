#pragma once

#include "core/object/interface.h"
#include "core/object/interface_id.h"

#include <QRect>

#include <functional>
#include <string>

class QDateEdit;
class QWidget;

namespace ondavera {

class IInstanceData;
class IPlaylist;
class TBaseConfigForm;

// The configuration dialog of a kind of plug-in object (actions, cue items, databases, log
// interfaces), registered under the factory category IConfigFormAdapter. The adapter with the
// highest priority for an object configures it.
class IConfigFormAdapter : public virtual IInterface {
public:
    virtual int GetPriority(const Ref<IInterface>& iObject) = 0;
    // Shows the dialog modally; true when it was closed with OK.
    virtual bool ConfigureObject(IInstanceData* iInstance, const Ref<IInterface>& iObject) = 0;
    // The dialog as a borderless child of `owner` without its buttons; the owner frees it.
    virtual TBaseConfigForm* CreateEmbedded(QWidget* owner, IInstanceData* iInstance,
                                            const Ref<IInterface>& iObject) = 0;
};
ONDAVERA_INTERFACE(IConfigFormAdapter, "{13D2D4D6-1681-4179-BFF6-A5AE1C0BAEF7}")

// The first registered adapter with the highest priority above 0 for the object; empty when
// none answers above 0.
Ref<IConfigFormAdapter> FindConfigFormAdapter(IInstanceData* iInstance, const Ref<IInterface>& iObject);
// True at once without an object or an adapter; otherwise the adapter's answer.
bool ConfigureObject(IInstanceData* iInstance, const Ref<IInterface>& iObject);

// Window positions in category "position", one section per window: "Left", "Top", "Width",
// "Height" and "Maximized". Saving writes the window's current bounds whatever its state.
void SaveFormPosition(IInstanceData* iInstance, const std::string& iName, QWidget* iForm);
// Widens a date field to show the longest date its display format writes (the longest
// weekday and month names): Qt sizes it for its first and last dates only.
void FitLongestDate(QDateEdit* iEdit);

// `place` moved, and shrunk where it is larger, to lie wholly within `area`.
QRect FitIntoArea(QRect place, const QRect& area);
// Reads the bounds with the current ones as defaults and applies them, fitted into the screen
// the window opens on; maximizes the window when "Maximized" (default `iDefaultMaximized`) is
// on, and leaves its state alone when off.
void LoadFormPosition(IInstanceData* iInstance, const std::string& iName, QWidget* iForm,
                      bool iDefaultMaximized);

// File dialogs start in the folder last used for their kind: the chosen file's folder is kept
// under the kind's key (category "defaultdirectories", section "DefaultDirectories").
void RememberFolder(IInstanceData* iInstance, const std::string& iKey, const std::string& iFile);
// Where a dialog of the kind starts: `iCurrent` when there is one (a field's file or folder
// the user already holds), else the folder remembered under `iKey` (empty when none).
std::string DialogStart(IInstanceData* iInstance, const std::string& iKey, const std::string& iCurrent = {});
// The name a save dialog returns with the extension of its chosen filter ("Desktop (*.vqd)")
// added when the name has none; a filter of every file ("*.*", "*") adds nothing.
std::string WithFilterExtension(const std::string& iFile, const std::string& iChosenFilter);
// The save dialog (a Qt filter such as "Desktop (*.vqd)") with WithFilterExtension applied to
// its answer. The dialog asks before replacing only the name it was given, so when the added
// extension names a file that exists the user is asked the dialog's own question; No opens the
// dialog again. Empty when cancelled.
std::string GetSaveFileNameWithExtension(QWidget* iOwner, const std::string& iTitle,
                                         const std::string& iStart, const std::string& iFilter);

// Puts a playlist on the clipboard: its XML (as saved) under "Ondavera Playlist" and as text,
// and the file names of its file items as a file list when it has any.
void CopyPlaylistToClipboard(const Ref<IPlaylist>& iPlaylist);

// A change the user made to what a desktop keeps (a playlist's items, the carts, the browser
// pages): the on-air window marks its desktop modified. Changes made by automation or by
// loading a desktop are not edits. Window thread.
void DesktopEdited();
// Who hears DesktopEdited; an empty handler stops it.
void SetDesktopEditedHandler(std::function<void()> iHandler);

// The clipboard format of a list of the given XML node name: "Ondavera " + the name.
std::string PersistentListFormat(const std::string& iNodeName);

} // namespace ondavera
