#pragma once

#include "core/log/log_interface.h"
#include "core/object/interface_id.h"

#include <string>

namespace ondavera {

class IBaseFileLogInterface : public virtual ILogInterface {
public:
    virtual std::string GetFilename() = 0;
    virtual void SetFilename(const std::string& Value) = 0;
    virtual bool GetOverwrite() = 0;
    virtual void SetOverwrite(bool Value) = 0;
};
ONDAVERA_INTERFACE(IBaseFileLogInterface, "{7884B14F-1DAD-4D4B-908D-A7E0B0AF21CE}")

class IFileLogInterface : public virtual IBaseFileLogInterface {
public:
    virtual std::string GetStartFormat() = 0;
    virtual void SetStartFormat(const std::string& Value) = 0;
    virtual std::string GetStopFormat() = 0;
    virtual void SetStopFormat(const std::string& Value) = 0;
};
ONDAVERA_INTERFACE(IFileLogInterface, "{32D3D093-EA61-4187-8FDE-C726FE6468E0}")

// A log file named by a placeholder pattern ("Filename", so date placeholders start a new
// file as time passes), appended to, or replaced whole when "Overwrite" is on.
class TBaseFileLogInterface : public TBaseLogInterface, public virtual IBaseFileLogInterface {
public:
    using TBaseLogInterface::TBaseLogInterface;

    std::string GetFilename() override;
    void SetFilename(const std::string& Value) override;
    bool GetOverwrite() override;
    void SetOverwrite(bool Value) override;

protected:
    void DoLoadConfig(const std::string& Section) override;
    void DoSaveConfig(const std::string& Section) override;
    // Writes `Format` expanded for the item as one line (CR LF) of the file, inside the
    // update. An empty file name writes nothing. Raises when the file cannot be written.
    void WriteEntry(const Ref<IPlaylistItem>& Item, const std::string& Format, TTimeValue Duration);

private:
    std::string filename_;
    bool overwrite_ = false;
};

// One line per item start ("StartFormat") and stop ("StopFormat"); an empty format leaves
// the file alone.
class TFileLogInterface final : public TBaseFileLogInterface, public virtual IFileLogInterface {
public:
    ONDAVERA_LOG_INTERFACE_CLASS("File", "Log file")
    using TBaseFileLogInterface::TBaseFileLogInterface;

    // "Log file (%s)" with the file name pattern.
    std::string GetCaption() override;
    std::string GetStartFormat() override;
    void SetStartFormat(const std::string& Value) override;
    std::string GetStopFormat() override;
    void SetStopFormat(const std::string& Value) override;

protected:
    void DoLoadConfig(const std::string& Section) override;
    void DoSaveConfig(const std::string& Section) override;
    void DoStartLog(const Ref<IPlaylistItem>& Item) override;
    void DoStopLog(const Ref<IPlaylistItem>& Item, TTimeValue Duration) override;

private:
    std::string startFormat_;
    std::string stopFormat_;
};

// The text a placeholder value becomes inside a file name: it cannot add or leave a folder.
std::string FileNameSafeValue(std::string_view value);

} // namespace ondavera
