#pragma once

#include "core/object/interface.h"
#include "core/object/interface_id.h"
#include "core/object/shared_types.h"
#include "core/object/update_object.h"
#include "core/platform/translate.h"
#include "core/text/time_value.h"

#include <string>

namespace ondavera {

class IPlaylistItem;

// One output of the play log and the system log (log files, SQL statements, HTTP requests,
// streaming title updates). Created through the factory under the category of this
// interface, by class identifier; its settings are the section of category "logging" that
// LoadConfig names.
//
// How the logger calls it: StartLog, StopLog and SystemLog are called on a delivery thread
// of this interface alone, one call at a time, in the order of the logger's calls and
// holding no lock of the logger, the playlist or the audio sources (so reading the item is
// safe there). A call that blocks delays only later deliveries to this interface, never
// the thread that logged nor the other interfaces; while it blocks, deliveries beyond the
// logger's bound are dropped and counted. Once the interface has left the logger's list
// (the instance clears it in Finalize, before the modules end), what was queued for it has
// been served and it is called no more. Each operation raises when it fails: the logger
// catches it, and a failing StartLog or StopLog never keeps another interface from being
// called.
class ILogInterface : public virtual IInterface {
public:
    virtual void LoadConfig(const std::string& iSection) = 0;
    virtual void SaveConfig(const std::string& iSection) = 0;
    virtual std::string GetID() = 0;
    virtual std::string GetCaption() = 0;
    virtual void Initialize() = 0;
    virtual void StartLog(const Ref<IPlaylistItem>& iItem) = 0;
    virtual void StopLog(const Ref<IPlaylistItem>& iItem, TTimeValue iDuration) = 0;
    virtual void SystemLog(TLogCategory iCategory, const std::string& iMessage) = 0;
};
ONDAVERA_INTERFACE(ILogInterface, "{423A6BDA-D7FD-44D7-9995-07F7277E5892}")

// Declares a log interface class's identifier (its "Type" in the settings) and its
// description (the default caption, translated).
#define ONDAVERA_LOG_INTERFACE_CLASS(id, description)                                                        \
    ONDAVERA_CLASS_ID(id)                                                                                    \
    static std::string GetClassDescription() {                                                               \
        return ::ondavera::Translate(description);                                                           \
    }                                                                                                        \
    std::string LogInterfaceDescription() const override {                                                   \
        return GetClassDescription();                                                                        \
    }

// Base of every log interface: each call runs inside an update of the object, so calls into
// one interface never overlap and settings applied by a dialog never change in the middle of
// a report. Descendants add their settings as fields and work through the Do* hooks.
//
// Its lock ranks outermost: the interface is called holding no other lock, and inside its
// update it reads the item and the instance.
class TBaseLogInterface : public TUpdateObject, public virtual ILogInterface {
public:
    explicit TBaseLogInterface(IInstanceData* instance);

    void LoadConfig(const std::string& iSection) override;
    void SaveConfig(const std::string& iSection) override;
    std::string GetID() override { return ObjectClassID(); }
    // The class description; descendants show their target too.
    std::string GetCaption() override { return LogInterfaceDescription(); }
    void Initialize() override {}
    void StartLog(const Ref<IPlaylistItem>& iItem) override;
    void StopLog(const Ref<IPlaylistItem>& iItem, TTimeValue iDuration) override;
    void SystemLog(TLogCategory iCategory, const std::string& iMessage) override;

protected:
    virtual void DoStartLog(const Ref<IPlaylistItem>&) {}
    virtual void DoStopLog(const Ref<IPlaylistItem>&, TTimeValue) {}
    virtual void DoSystemLog(TLogCategory, const std::string&) {}
    virtual void DoLoadConfig(const std::string&) {}
    // Erases the section and writes "Type"; descendants call it first, so a saved section
    // never keeps keys of an interface that stood at its position before.
    virtual void DoSaveConfig(const std::string& Section);
    virtual std::string LogInterfaceDescription() const { return ObjectClassID(); }
};

} // namespace ondavera
