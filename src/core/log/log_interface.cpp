/*
 * Wraps the operations of a log interface in the object's own locking and passes the work to the
 * Do* hooks. Loading, starting, stopping and system logging each run in an update, while saving
 * needs only a read scope.
 */
#include "core/log/log_interface.h"

#include "core/settings/configuration.h"

namespace ondavera {

TBaseLogInterface::TBaseLogInterface(IInstanceData* instance) : TUpdateObject(instance, TLockRank::Engine) {}

void TBaseLogInterface::LoadConfig(const std::string& iSection) {
    UpdateScope update(*this);
    DoLoadConfig(iSection);
    update.End();
}

void TBaseLogInterface::SaveConfig(const std::string& iSection) {
    ReadScope read(*this);
    DoSaveConfig(iSection);
}

void TBaseLogInterface::DoSaveConfig(const std::string& Section) {
    Ref<IConfiguration> config = Instance()->GetConfig();
    // The erase has to come before the write of "Type", or it would remove that key again.
    // Descendants add their keys after this call for the same reason.
    config->EraseSection(ccLogging, Section);
    config->WriteString(ccLogging, Section, "Type", GetID());
}

void TBaseLogInterface::StartLog(const Ref<IPlaylistItem>& iItem) {
    UpdateScope update(*this);
    DoStartLog(iItem);
    update.End();
}

void TBaseLogInterface::StopLog(const Ref<IPlaylistItem>& iItem, TTimeValue iDuration) {
    UpdateScope update(*this);
    DoStopLog(iItem, iDuration);
    update.End();
}

void TBaseLogInterface::SystemLog(TLogCategory iCategory, const std::string& iMessage) {
    UpdateScope update(*this);
    DoSystemLog(iCategory, iMessage);
    update.End();
}

} // namespace ondavera
