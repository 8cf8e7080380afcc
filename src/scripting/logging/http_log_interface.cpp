/*
 * Reports item starts and stops by calling a web address. The base class keeps the address,
 * credentials, switches and parameter list; its DoStartLog and DoStopLog check their switch and
 * then call SendRequest, which the derived class supplies. For a GET, BuildURL puts the expanded
 * parameters into the address and StartHTTPGet receives it with the credentials as separate
 * arguments.
 */
#include "scripting/logging/http_log_interface.h"

#include "core/lists/strings.h"
#include "core/settings/configuration.h"
#include "core/text/format.h"
#include "core/text/placeholders.h"
#include "core/text/utils.h"
#include "playlist/items/playlist_item.h"
#include "scripting/logging/http_thread.h"

namespace ondavera {

namespace {

constexpr std::uint32_t SettingsChanged = 1;

} // namespace

// The list is created here because loading, saving and BuildURL use it without a null check.
TBaseHTTPLogInterface::TBaseHTTPLogInterface(IInstanceData* instance)
    : TBaseLogInterface(instance), params_(TStringsAdapter::Create()) {}

std::string TBaseHTTPLogInterface::GetBaseURL() {
    return GetLockedString(baseURL_);
}

void TBaseHTTPLogInterface::SetBaseURL(const std::string& Value) {
    SetLockedString(baseURL_, Value, SettingsChanged);
}

std::string TBaseHTTPLogInterface::GetUser() {
    return GetLockedString(user_);
}

void TBaseHTTPLogInterface::SetUser(const std::string& Value) {
    SetLockedString(user_, Value, SettingsChanged);
}

std::string TBaseHTTPLogInterface::GetPassword() {
    return GetLockedString(password_);
}

void TBaseHTTPLogInterface::SetPassword(const std::string& Value) {
    SetLockedString(password_, Value, SettingsChanged);
}

bool TBaseHTTPLogInterface::GetOnStart() {
    return GetLockedBoolean(onStart_);
}

void TBaseHTTPLogInterface::SetOnStart(bool Value) {
    SetLockedBoolean(onStart_, Value, SettingsChanged);
}

bool TBaseHTTPLogInterface::GetOnStop() {
    return GetLockedBoolean(onStop_);
}

void TBaseHTTPLogInterface::SetOnStop(bool Value) {
    SetLockedBoolean(onStop_, Value, SettingsChanged);
}

void TBaseHTTPLogInterface::DoLoadConfig(const std::string& Section) {
    TBaseLogInterface::DoLoadConfig(Section);
    Ref<IConfiguration> config = Instance()->GetConfig();
    baseURL_ = config->ReadString(ccLogging, Section, "BaseURL", "");
    user_ = config->ReadString(ccLogging, Section, "User", "");
    // Must stay paired with WritePassword in DoSaveConfig, since both use the same key.
    password_ = config->ReadPassword(ccLogging, Section, "Password", "");
    // With neither switch in the configuration, starts are reported and stops are not, the same as
    // the field defaults.
    onStart_ = config->ReadOnOff(ccLogging, Section, "OnStart", true);
    onStop_ = config->ReadOnOff(ccLogging, Section, "OnStop", false);
    // Emptied in place, so a list already handed out by GetParams stays the object's own. Without
    // this, names missing from the section would survive a reload.
    params_->Clear();
    // Pairs are numbered from 0 and the first missing or empty name ends the list: with Param0,
    // Param1 and Param3 stored, two are read.
    for (int i = 0;; ++i) {
        const std::string name = config->ReadString(ccLogging, Section, Format("Param%d", i), "");
        if (name.empty()) {
            break;
        }
        // By name: a repeated name takes the later value, an empty value drops the name.
        params_->SetValue(name, config->ReadString(ccLogging, Section, Format("Value%d", i), ""));
    }
}

void TBaseHTTPLogInterface::DoSaveConfig(const std::string& Section) {
    TBaseLogInterface::DoSaveConfig(Section);
    Ref<IConfiguration> config = Instance()->GetConfig();
    config->WriteString(ccLogging, Section, "BaseURL", baseURL_);
    config->WriteString(ccLogging, Section, "User", user_);
    config->WritePassword(ccLogging, Section, "Password", password_);
    config->WriteOnOff(ccLogging, Section, "OnStart", onStart_);
    config->WriteOnOff(ccLogging, Section, "OnStop", onStop_);
    // Numbered without gaps, because loading stops at the first name it does not find.
    for (int i = 0; i < params_->GetCount(); ++i) {
        config->WriteString(ccLogging, Section, Format("Param%d", i), params_->GetName(i));
        config->WriteString(ccLogging, Section, Format("Value%d", i), params_->GetValueFromIndex(i));
    }
}

void TBaseHTTPLogInterface::DoStartLog(const Ref<IPlaylistItem>& Item) {
    if (onStart_) {
        SendRequest(Item, TTimeValue(0));
    }
}

void TBaseHTTPLogInterface::DoStopLog(const Ref<IPlaylistItem>& Item, TTimeValue Duration) {
    if (onStop_) {
        SendRequest(Item, Duration);
    }
}

// ---- HTTP GET

std::string THTTPGetLogInterface::GetCaption() {
    return Format("%s - %s", GetClassDescription(), GetBaseURL());
}

std::string THTTPGetLogInterface::BuildURL(const Ref<IPlaylistItem>& Item, TTimeValue Duration) {
    // Reads the address without taking the lock, so the caller must already be inside the update.
    TURLParts url = TURLParts::Parse(BaseURL());
    Ref<IPlaceholderItem> placeholders = Query<IPlaceholderItem>(Item);
    std::string query;
    Ref<IStrings> params = GetParams();
    for (int i = 0; i < params->GetCount(); ++i) {
        // The text carries its own "?": a parameter title with the value "A&B" and id with "7"
        // give "?title=A%26B&id=7". Encoding the value keeps its "&" from starting another
        // parameter.
        query += query.empty() ? "?" : "&";
        query += params->GetName(i) + "=" +
                 URLEncode(ExpandPlaceholders(params->GetValueFromIndex(i), placeholders.get(),
                                              Instance()->FakeNow(), Duration));
    }
    // Replaces a query already in the base address, even when there are no parameters and the new
    // one is empty.
    url.query = query;
    return url.Assemble();
}

void THTTPGetLogInterface::SendRequest(const Ref<IPlaylistItem>& Item, TTimeValue Duration) {
    StartHTTPGet(Instance(), BuildURL(Item, Duration), User(), Password());
}

} // namespace ondavera
