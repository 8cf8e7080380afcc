/*
 * Tells Shoutcast and Icecast 2 servers the title of the item that starts. Each interface keeps
 * its settings as strings, reached through locked getters and setters and stored in a
 * configuration section. When an item starts, DoStartLog has BuildURL parse the typed address,
 * replace the query with the server's update command and the encoded title, and assemble the
 * result, then passes it to StartHTTPGet. The request runs on another thread, so a failed transfer
 * reaches only the log, while an address that cannot be parsed raises before anything is sent.
 */
#include "scripting/logging/streaming_log_interfaces.h"

#include "core/settings/configuration.h"
#include "core/text/format.h"
#include "core/text/placeholders.h"
#include "core/text/utils.h"
#include "playlist/items/playlist_item.h"
#include "scripting/logging/http_thread.h"

namespace ondavera {

namespace {

// The setters here all pass this same value, whichever setting changes.
constexpr std::uint32_t SettingsChanged = 1;

// The title of the item, expanded and percent-encoded.
std::string Title(IInstanceData& instance, const std::string& format, const Ref<IPlaylistItem>& item) {
    Ref<IPlaceholderItem> placeholders = Query<IPlaceholderItem>(item);
    // Expansion comes first and encoding last, so an "&" or "#" that comes from the item cannot
    // end the song parameter early.
    return URLEncode(ExpandPlaceholders(format, placeholders.get(), instance.FakeNow(), TTimeValue(0)));
}

} // namespace

// ---- Shoutcast

std::string TShoutcastLogInterface::GetCaption() {
    return Format("%s - %s", GetClassDescription(), GetURL());
}

std::string TShoutcastLogInterface::GetURL() {
    return GetLockedString(url_);
}

void TShoutcastLogInterface::SetURL(const std::string& Value) {
    SetLockedString(url_, Value, SettingsChanged);
}

std::string TShoutcastLogInterface::GetPassword() {
    return GetLockedString(password_);
}

void TShoutcastLogInterface::SetPassword(const std::string& Value) {
    SetLockedString(password_, Value, SettingsChanged);
}

std::string TShoutcastLogInterface::GetLogFormat() {
    return GetLockedString(logFormat_);
}

void TShoutcastLogInterface::SetLogFormat(const std::string& Value) {
    SetLockedString(logFormat_, Value, SettingsChanged);
}

// Fills the fields directly instead of through the setters, so loading does not pass
// SettingsChanged on. A key that is not stored falls back to an empty string.
void TShoutcastLogInterface::DoLoadConfig(const std::string& Section) {
    TBaseLogInterface::DoLoadConfig(Section);
    Ref<IConfiguration> config = Instance()->GetConfig();
    url_ = config->ReadString(ccLogging, Section, "URL", "");
    password_ = config->ReadPassword(ccLogging, Section, "Password", "");
    logFormat_ = config->ReadString(ccLogging, Section, "LogFormat", "");
}

void TShoutcastLogInterface::DoSaveConfig(const std::string& Section) {
    TBaseLogInterface::DoSaveConfig(Section);
    Ref<IConfiguration> config = Instance()->GetConfig();
    config->WriteString(ccLogging, Section, "URL", url_);
    // Password has its own write call, matching ReadPassword in DoLoadConfig; the two must change
    // together, as must the key names.
    config->WritePassword(ccLogging, Section, "Password", password_);
    config->WriteString(ccLogging, Section, "LogFormat", logFormat_);
}

std::string TShoutcastLogInterface::BuildURL(const Ref<IPlaylistItem>& Item) {
    // An address without a protocol, such as "host:8000" or an empty one, raises "Protocol field
    // is empty" here.
    TURLParts url = TURLParts::Parse(url_);
    // The whole path goes: a document left behind "/admin.cgi" would make an address the
    // server does not know.
    url.path = "/admin.cgi";
    url.query = "?mode=updinfo&pass=" + URLEncode(password_) + "&song=" + Title(*Instance(), logFormat_, Item);
    return url.Assemble();
}

void TShoutcastLogInterface::DoStartLog(const Ref<IPlaylistItem>& Item) {
    // The password is the protocol's, in the query; credentials typed into the address go
    // with the client's authentication.
    const TURLParts typed = TURLParts::Parse(url_);
    // BuildURL returns an address without the typed credentials, which is why the setting is
    // parsed a second time to get them.
    StartHTTPGet(Instance(), BuildURL(Item), typed.user, typed.password);
}

// ---- Icecast 2

std::string TIcecast2LogInterface::GetCaption() {
    return Format("%s - %s", GetClassDescription(), GetURL());
}

std::string TIcecast2LogInterface::GetURL() {
    return GetLockedString(url_);
}

void TIcecast2LogInterface::SetURL(const std::string& Value) {
    SetLockedString(url_, Value, SettingsChanged);
}

std::string TIcecast2LogInterface::GetMount() {
    return GetLockedString(mount_);
}

void TIcecast2LogInterface::SetMount(const std::string& Value) {
    SetLockedString(mount_, Value, SettingsChanged);
}

std::string TIcecast2LogInterface::GetUser() {
    return GetLockedString(user_);
}

void TIcecast2LogInterface::SetUser(const std::string& Value) {
    SetLockedString(user_, Value, SettingsChanged);
}

std::string TIcecast2LogInterface::GetPassword() {
    return GetLockedString(password_);
}

void TIcecast2LogInterface::SetPassword(const std::string& Value) {
    SetLockedString(password_, Value, SettingsChanged);
}

std::string TIcecast2LogInterface::GetLogFormat() {
    return GetLockedString(logFormat_);
}

void TIcecast2LogInterface::SetLogFormat(const std::string& Value) {
    SetLockedString(logFormat_, Value, SettingsChanged);
}

// Same pattern as the Shoutcast settings, with the mount and the user name in addition; here, too,
// the setters are bypassed.
void TIcecast2LogInterface::DoLoadConfig(const std::string& Section) {
    TBaseLogInterface::DoLoadConfig(Section);
    Ref<IConfiguration> config = Instance()->GetConfig();
    url_ = config->ReadString(ccLogging, Section, "URL", "");
    mount_ = config->ReadString(ccLogging, Section, "Mount", "");
    user_ = config->ReadString(ccLogging, Section, "User", "");
    password_ = config->ReadPassword(ccLogging, Section, "Password", "");
    logFormat_ = config->ReadString(ccLogging, Section, "LogFormat", "");
}

void TIcecast2LogInterface::DoSaveConfig(const std::string& Section) {
    TBaseLogInterface::DoSaveConfig(Section);
    Ref<IConfiguration> config = Instance()->GetConfig();
    config->WriteString(ccLogging, Section, "URL", url_);
    config->WriteString(ccLogging, Section, "Mount", mount_);
    config->WriteString(ccLogging, Section, "User", user_);
    // Has to stay paired with ReadPassword, while the user name is stored as an ordinary string.
    config->WritePassword(ccLogging, Section, "Password", password_);
    config->WriteString(ccLogging, Section, "LogFormat", logFormat_);
}

std::string TIcecast2LogInterface::BuildURL(const Ref<IPlaylistItem>& Item) {
    // The path is appended to the address as typed.
    TURLParts url = TURLParts::Parse(url_ + "/admin/metadata");
    // The mount is sent after a fixed "/": one typed with its own slash would arrive as
    // "/%2F..." and be refused.
    const std::string mount = mount_.starts_with('/') ? mount_.substr(1) : mount_;
    // Titles are UTF-8 here; without saying so the server takes them for Latin-1.
    url.query = "?mode=updinfo&mount=/" + URLEncode(mount) + "&song=" + Title(*Instance(), logFormat_, Item) +
                "&charset=UTF-8";
    // Assemble leaves out credentials typed into the address; unlike the Shoutcast interface,
    // DoStartLog sends only the user and password settings.
    return url.Assemble();
}

void TIcecast2LogInterface::DoStartLog(const Ref<IPlaylistItem>& Item) {
    // Without a user name no credentials go: the server's challenge stays unanswered.
    StartHTTPGet(Instance(), BuildURL(Item), user_, user_.empty() ? std::string() : password_);
}

} // namespace ondavera
