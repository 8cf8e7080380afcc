/*
 * Declares the actions a playlist can carry out, from sending data to a serial port to fetching an
 * hour's playlist from a database, and the interfaces through which other code reads and edits
 * their settings. Base classes hold the settings, copy them and read and write them as XML; small
 * final classes under them supply DoExecute, which receives an integer for the playlist and a time
 * offset. Settings are handled level by level: a class that adds a stored field overrides
 * DoAssign, DoLoadFromXML and DoSaveAsXML again. RegisterCoreActionClasses makes the classes known
 * to a factory.
 */
#pragma once

#include "core/text/datetime.h"
#include "core/text/time_value.h"
#include "core/instance/instance_data.h"
#include "core/platform/translate.h"
#include "playlist/actions/action.h"

#include <string>

namespace ondavera {

// Forward declarations are enough because these types appear below just as Ref arguments or
// references; a source file that calls their methods has to include their own headers.
class IActionList;
class IDatabase;
class IFactory;
class IPlaylist;
class IPlaylistItem;

// Interfaces here inherit virtually. TComPortAction reaches this one by two paths, its base class
// and IComPortAction, yet holds a single subobject, so GetData and SetData of TBaseStringAction
// serve both. With plain inheritance the second path would stay pure virtual and the class could
// not be created.
class IStringAction : public virtual IInterface {
public:
    virtual std::string GetData() = 0;
    // Depends on the class, not on the stored value alone: TExecuteCommandAction and
    // TBaseFileAction each override it while sharing the same GetData and SetData.
    virtual std::string GetDataCaption() = 0;
    virtual void SetData(const std::string& iValue) = 0;
};
ONDAVERA_INTERFACE(IStringAction, "{67866AC5-55D3-48E8-99BA-894E40B76E41}")

class IComPortAction : public virtual IStringAction {
public:
    // The port is a setting of its own beside the data, so code that knows just IStringAction can
    // edit what is sent but not where it goes.
    virtual std::string GetPort() = 0;
    virtual void SetPort(const std::string& iValue) = 0;
};
ONDAVERA_INTERFACE(IComPortAction, "{542AE19B-63BA-4754-A048-D0A4B2BAEE89}")

class IFileAction : public virtual IStringAction {
public:
    // TFileAction and TBasePlaylistAction override it with different filters, so an editor can
    // treat both kinds alike and still offer the right files.
    virtual std::string GetFileFilter() = 0;
};
ONDAVERA_INTERFACE(IFileAction, "{91C470E8-D1A1-4BB0-9EBC-38701381B3C8}")

class IURLAction : public virtual IAction {
public:
    // Stands apart from IStringAction: a URL action has no GetData, so code that edits actions
    // through IStringAction does not reach the URL.
    virtual std::string GetURL() = 0;
    virtual void SetURL(const std::string& iValue) = 0;
    virtual std::string GetItemTitle() = 0;
    virtual void SetItemTitle(const std::string& iValue) = 0;
};
ONDAVERA_INTERFACE(IURLAction, "{E188EA6F-7D4E-41CF-A616-983BC45C4825}")

class IStreamAction : public virtual IURLAction {
public:
    // Added for streams alone. The network file actions share the URL and title but have no
    // duration to set.
    virtual TTimeValue GetDuration() = 0;
    virtual void SetDuration(TTimeValue iValue) = 0;
};
ONDAVERA_INTERFACE(IStreamAction, "{94B686F1-CF49-4F39-8A30-40F5ECE88467}")

class IActionListAction : public virtual IInterface {
public:
    // Returns a counted reference, so the caller can keep the list beyond the call. The action
    // holds it in a const member, so an action stays with the same list object for its whole life.
    virtual Ref<IActionList> GetActions() = 0;
};
ONDAVERA_INTERFACE(IActionListAction, "{F112044C-B02F-4F02-882B-C21A7BC7FACF}")

class IDatabaseAction : public virtual IAction {
public:
    virtual std::string GetDatabaseID() = 0;
    virtual void SetDatabaseID(const std::string& iValue) = 0;
};
ONDAVERA_INTERFACE(IDatabaseAction, "{1349B914-CB5D-4795-8D32-2FDDA2457541}")

enum TPlaylistActionOption { paoNextPlaylist, paoFixedTime, paoSoftFixedTime, paoFixedTimeDummy, paoErrorIfEmpty };
using TPlaylistActionOptions = TEnumSet<TPlaylistActionOption>;
std::string PlaylistActionOptionToStr(TPlaylistActionOption value);
std::string PlaylistActionOptionToText(TPlaylistActionOption value);

class IDatabasePlaylistAction : public virtual IDatabaseAction {
public:
    // Options travel as a whole set, not one by one. To change a single option, read the set,
    // alter it and write it back; these are two separate calls, so a change made by another thread
    // in between is overwritten.
    virtual TPlaylistActionOptions GetPlaylistOptions() = 0;
    virtual void SetPlaylistOptions(TPlaylistActionOptions iValue) = 0;
};
ONDAVERA_INTERFACE(IDatabasePlaylistAction, "{3F876514-C2B0-4FCF-9687-2EE08132AAD9}")

// The bytes a serial port action sends for its data: "$" followed by hexadecimal pairs
// (a lone last digit is dropped), "$$..." for the text after the first "$", anything else as
// it stands. A pair that is not hexadecimal raises EConvertError.
std::string ComPortBytes(const std::string& data);

// The start of the hour that `time` lies in, from its broken-down form, so that a time at
// hh:00:00 is never rounded into the hour before.
TDateTime HourSlot(TDateTime time);

// ---- the action classes

class TBaseStringAction : public TBaseAction, public virtual IStringAction {
public:
    explicit TBaseStringAction(IInstanceData* instance);
    std::string GetData() override;
    std::string GetDataCaption() override;
    // The counterpart of GetData. Derived classes have to go through these two or DataUnlocked,
    // because data_ is private.
    void SetData(const std::string& iValue) override;

protected:
    // The element that holds Data in the action's XML.
    virtual std::string DataElementName();
    // These three carry data_ through copying, loading and saving. A subclass with a stored field
    // of its own overrides them again, as TComPortAction does for port_; one without, such as
    // TExecuteCommandAction, just changes DataElementName.
    void DoAssign(const Ref<IPersistentListItem>& source) override;
    void DoLoadFromXML(const Ref<IXMLNode>& node) override;
    Ref<IXMLElement> DoSaveAsXML(const Ref<IXMLDocument>& document) override;
    // For writers that already hold the lock.
    std::string DataUnlocked() const;

private:
    // Private so that access runs through the accessors. Code that already holds the lock reads it
    // with DataUnlocked.
    std::string data_;
};

// Combines the inherited data with a port. The three persistence overrides exist for port_ alone,
// since the base class already deals with the data.
class TComPortAction final : public TBaseStringAction, public virtual IComPortAction {
public:
    explicit TComPortAction(IInstanceData* instance);
    // The ID is a literal that does not follow the class name, so a search for the class name will
    // not find places that use the ID.
    ONDAVERA_CLASS_ID("ComPortSend")
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TComPortAction)
    static std::string GetClassDescription() { return Translate("Send data to serial port"); }
    static std::string GetClassCategory() { return Translate("Miscellaneous"); }
    std::string GetCaption() override;
    std::string GetPort() override;
    void SetPort(const std::string& iValue) override;

protected:
    void DoAssign(const Ref<IPersistentListItem>& source) override;
    void DoLoadFromXML(const Ref<IXMLNode>& node) override;
    Ref<IXMLElement> DoSaveAsXML(const Ref<IXMLDocument>& document) override;
    void DoExecute(int iPlaylist, int iTimeOffset) override;

private:
    std::string port_;
};

// Adds no field to TBaseStringAction: the command is the inherited data. It changes just the
// captions and the XML element name, so copying, loading and saving need no overrides here.
class TExecuteCommandAction final : public TBaseStringAction {
public:
    explicit TExecuteCommandAction(IInstanceData* instance);
    ONDAVERA_CLASS_ID("ExecuteCommand")
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TExecuteCommandAction)
    static std::string GetClassDescription() { return Translate("Execute command"); }
    static std::string GetClassCategory() { return Translate("Miscellaneous"); }
    std::string GetCaption() override;
    std::string GetDataCaption() override;

protected:
    std::string DataElementName() override;
    void DoExecute(int iPlaylist, int iTimeOffset) override;
};

// Common ground of the actions whose data names a file. The next level splits by what the file
// holds: TFileAction for audio, TBasePlaylistAction for playlists, each with its own filter and
// its own way to read the file.
class TBaseFileAction : public TBaseStringAction, public virtual IFileAction {
public:
    explicit TBaseFileAction(IInstanceData* instance);
    std::string GetCaption() override;
    std::string GetDataCaption() override;
    std::string GetFileFilter() override;

protected:
    std::string DataElementName() override;
};

class TFileAction : public TBaseFileAction {
public:
    explicit TFileAction(IInstanceData* instance);
    static std::string GetClassCategory() { return Translate("File"); }
    // The audio files the instance can play.
    std::string GetFileFilter() override;

protected:
    // Not virtual, and shared by the play and insert actions. Those two override nothing but
    // DoExecute, so a change to how the item is built reaches both.
    Ref<IPlaylistItem> BuildItem(int offset);
};

// The playlist counterpart of TFileAction. Five leaf actions share its ReadPlaylist and differ in
// what their DoExecute does with the result.
class TBasePlaylistAction : public TBaseFileAction {
public:
    explicit TBasePlaylistAction(IInstanceData* instance);
    static std::string GetClassCategory() { return Translate("Playlist"); }
    // The files the playlist importers read.
    std::string GetFileFilter() override;

protected:
    // The playlist of the file, read by any registered importer.
    Ref<IPlaylist> ReadPlaylist(int offset);
};

// Keeps the URL and the title in fields of its own and does not derive from TBaseStringAction, so
// DataElementName plays no part here.
class TBaseURLAction : public TBaseAction, public virtual IURLAction {
public:
    explicit TBaseURLAction(IInstanceData* instance);
    std::string GetURL() override;
    void SetURL(const std::string& iValue) override;
    std::string GetItemTitle() override;
    void SetItemTitle(const std::string& iValue) override;

protected:
    // Handles url_ and itemTitle_. TBaseStreamAction overrides the same three methods for its
    // duration, while TBaseNetworkFileAction adds no field and inherits them unchanged.
    void DoAssign(const Ref<IPersistentListItem>& source) override;
    void DoLoadFromXML(const Ref<IXMLNode>& node) override;
    Ref<IXMLElement> DoSaveAsXML(const Ref<IXMLDocument>& document) override;

private:
    std::string url_;
    std::string itemTitle_;
};

class TBaseStreamAction : public TBaseURLAction, public virtual IStreamAction {
public:
    explicit TBaseStreamAction(IInstanceData* instance);
    static std::string GetClassCategory() { return Translate("Stream"); }
    std::string GetCaption() override;
    TTimeValue GetDuration() override;
    void SetDuration(TTimeValue iValue) override;

protected:
    void DoAssign(const Ref<IPersistentListItem>& source) override;
    void DoLoadFromXML(const Ref<IXMLNode>& node) override;
    Ref<IXMLElement> DoSaveAsXML(const Ref<IXMLDocument>& document) override;
    // Separate from TBaseNetworkFileAction::BuildItem. The two are unrelated functions in sibling
    // classes, so a change to one does not carry over to the other.
    Ref<IPlaylistItem> BuildItem(int offset);

private:
    // Zero until SetDuration, an assignment or a load gives another value.
    TTimeValue duration_{0};
};

class TBaseNetworkFileAction : public TBaseURLAction {
public:
    explicit TBaseNetworkFileAction(IInstanceData* instance);
    static std::string GetClassCategory() { return Translate("Network file"); }

protected:
    Ref<IPlaylistItem> BuildItem(int offset);
};

// Lets one action stand for a whole list of them, and so for nested lists. It is not final because
// TEmergencyActionListAction builds on it.
class TActionListAction : public TBaseAction, public virtual IActionListAction {
public:
    explicit TActionListAction(IInstanceData* instance);
    ONDAVERA_CLASS_ID("ActionContainer")
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TActionListAction)
    static std::string GetClassDescription() { return Translate("Work an action list"); }
    Ref<IActionList> GetActions() override;

protected:
    // Copying, loading and saving concern the contents of actions_. The member is const, so an
    // override has to fill the existing list and cannot put another in its place.
    void DoAssign(const Ref<IPersistentListItem>& source) override;
    void DoLoadFromXML(const Ref<IXMLNode>& node) override;
    Ref<IXMLElement> DoSaveAsXML(const Ref<IXMLDocument>& document) override;
    void DoExecute(int iPlaylist, int iTimeOffset) override;

private:
    // Made once with the action and owned by it; the list locks itself.
    const Ref<IActionList> actions_;
};

// Takes constructors, persistence and execution from TActionListAction. What sets it apart is its
// class ID, its description and the IEmergencyAction interface, by which other code can tell it
// from an ordinary action list.
class TEmergencyActionListAction final : public TActionListAction, public virtual IEmergencyAction {
public:
    using TActionListAction::TActionListAction;
    ONDAVERA_CLASS_ID("EmergencyActionContainer")
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TEmergencyActionListAction)
    static std::string GetClassDescription() { return Translate("Emergency actions"); }
};

class TDummyAction final : public TBaseAction, public virtual IDummyAction {
public:
    using TBaseAction::TBaseAction;
    ONDAVERA_CLASS_ID("DummyAction")
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TDummyAction)
    static std::string GetClassDescription() { return Translate("No action"); }

protected:
    // Deliberately empty: the action can be listed and stored like others, and executing it has no
    // effect.
    void DoExecute(int, int) override {}
};

// Declares a final action that differs from its base in ID, description and DoExecute. Base needs
// a constructor that takes what the class is created with, since Base::Base is inherited.
// Translate runs on each call of GetClassDescription, not once at startup. DoExecute is just
// declared, so each use of the macro needs a definition in a source file or the program will not
// link.
#define ONDAVERA_LEAF_ACTION(Name, Base, ID, Description)                                                    \
    class Name final : public Base {                                                                         \
    public:                                                                                                  \
        using Base::Base;                                                                                    \
        ONDAVERA_CLASS_ID(ID)                                                                                \
        ONDAVERA_VIRTUAL_CONSTRUCTOR(Name)                                                                   \
        static std::string GetClassDescription() { return Translate(Description); }                         \
                                                                                                             \
    protected:                                                                                               \
        void DoExecute(int iPlaylist, int iTimeOffset) override;                                             \
    };

// Actions for files, network files and streams come as a play and an insert variant of one base.
// The playlist file actions come in five: load and insert, each with or without playing, and
// append.
ONDAVERA_LEAF_ACTION(TPlayFileAction, TFileAction, "PlayFile", "Play file")
ONDAVERA_LEAF_ACTION(TInsertFileAction, TFileAction, "InsertFile", "Insert file")
ONDAVERA_LEAF_ACTION(TPlayNetworkFileAction, TBaseNetworkFileAction, "PlayNetworkFile", "Play network file")
ONDAVERA_LEAF_ACTION(TInsertNetworkFileAction, TBaseNetworkFileAction, "InsertNetworkFile", "Insert network file")
ONDAVERA_LEAF_ACTION(TPlayStreamAction, TBaseStreamAction, "PlayStream", "Play stream")
ONDAVERA_LEAF_ACTION(TInsertStreamAction, TBaseStreamAction, "InsertStream", "Insert stream")
ONDAVERA_LEAF_ACTION(TLoadPlaylistAction, TBasePlaylistAction, "LoadPlaylist", "Load playlist")
ONDAVERA_LEAF_ACTION(TLoadAndPlayPlaylistAction, TBasePlaylistAction, "LoadAndPlayPlaylist", "Load and play playlist")
ONDAVERA_LEAF_ACTION(TInsertPlaylistAction, TBasePlaylistAction, "InsertPlaylist", "Insert playlist")
ONDAVERA_LEAF_ACTION(TInsertAndPlayPlaylistAction, TBasePlaylistAction, "InsertAndPlayPlaylist",
                     "Insert and play playlist")
ONDAVERA_LEAF_ACTION(TAppendPlaylistAction, TBasePlaylistAction, "AppendPlaylist", "Append playlist")

class TBaseAutomationAction : public TBaseAction {
public:
    using TBaseAction::TBaseAction;
    // Supplies the category for the five automation actions below, which have no settings beyond
    // those of TBaseAction.
    static std::string GetClassCategory() { return Translate("Automation"); }
};

ONDAVERA_LEAF_ACTION(TAutomationOnAction, TBaseAutomationAction, "AutomationOn", "Enable automation")
ONDAVERA_LEAF_ACTION(TAutomationOffAction, TBaseAutomationAction, "AutomationOff", "Disable automation")
ONDAVERA_LEAF_ACTION(TAutomationPlayAction, TBaseAutomationAction, "AutomationPlay", "Start automation playback")
ONDAVERA_LEAF_ACTION(TAutomationNextAction, TBaseAutomationAction, "AutomationNext", "Fade to next item")
ONDAVERA_LEAF_ACTION(TAutomationStopAction, TBaseAutomationAction, "AutomationStop", "Stop automation playback")

class TBaseDatabaseAction : public TBaseAction, public virtual IDatabaseAction {
public:
    explicit TBaseDatabaseAction(IInstanceData* instance);
    static std::string GetClassCategory() { return Translate("Database"); }
    std::string GetDatabaseID() override;
    void SetDatabaseID(const std::string& iValue) override;

protected:
    // Stores and restores databaseID_. TBaseDatabasePlaylistAction overrides these again for its
    // options.
    void DoAssign(const Ref<IPersistentListItem>& source) override;
    void DoLoadFromXML(const Ref<IXMLNode>& node) override;
    Ref<IXMLElement> DoSaveAsXML(const Ref<IXMLDocument>& document) override;
    // "Unknown database: %s" when the instance knows none of that ID.
    Ref<IDatabase> GetDatabase();

private:
    // Holds the ID and not a reference to the database. GetDatabase turns it into the object, so
    // an ID the instance does not know shows up as an error at that call.
    std::string databaseID_;
};

class TBaseDatabasePlaylistAction : public TBaseDatabaseAction, public virtual IDatabasePlaylistAction {
public:
    explicit TBaseDatabasePlaylistAction(IInstanceData* instance);
    TPlaylistActionOptions GetPlaylistOptions() override;
    void SetPlaylistOptions(TPlaylistActionOptions iValue) override;

protected:
    void DoAssign(const Ref<IPersistentListItem>& source) override;
    void DoLoadFromXML(const Ref<IXMLNode>& node) override;
    Ref<IXMLElement> DoSaveAsXML(const Ref<IXMLDocument>& document) override;
    // The database's playlist for the hour of the clock shifted by `offset` seconds (the
    // next hour with paoNextPlaylist), shaped by the options.
    Ref<IPlaylist> FetchPlaylist(int offset);

private:
    // Example for FetchPlaylist: with the clock at 13:59:30 and an offset of 60 the shifted time
    // is 14:00:30, so the playlist for 14:00 is asked for; with paoNextPlaylist in the set it is
    // the one for 15:00.
    TPlaylistActionOptions options_;
};

// The same five variants as for playlist files, but the playlist comes from FetchPlaylist instead
// of ReadPlaylist.
ONDAVERA_LEAF_ACTION(TDatabaseLoadPlaylistAction, TBaseDatabasePlaylistAction, "DatabaseLoadPlaylist",
                     "Load database playlist")
ONDAVERA_LEAF_ACTION(TDatabaseLoadAndPlayPlaylistAction, TBaseDatabasePlaylistAction,
                     "DatabaseLoadAndPlayPlaylist", "Load and play database playlist")
ONDAVERA_LEAF_ACTION(TDatabaseInsertPlaylistAction, TBaseDatabasePlaylistAction, "DatabaseInsertPlaylist",
                     "Insert database playlist")
ONDAVERA_LEAF_ACTION(TDatabaseInsertAndPlayPlaylistAction, TBaseDatabasePlaylistAction,
                     "DatabaseInsertAndPlayPlaylist", "Insert and play database playlist")
ONDAVERA_LEAF_ACTION(TDatabaseAppendPlaylistAction, TBaseDatabasePlaylistAction, "DatabaseAppendPlaylist",
                     "Append database playlist")

#undef ONDAVERA_LEAF_ACTION

// Registers the core actions under the factory's action category, in menu order.
void RegisterCoreActionClasses(IFactory& factory);

} // namespace ondavera
