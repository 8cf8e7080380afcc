#pragma once

#include "database/configurable_database.h"

#include <string>

namespace ondavera {

class IRadioDB2Database : public virtual IConfigurableZeosDatabase {
public:
    virtual std::string GetBaseDir() = 0;
    virtual void SetBaseDir(const std::string& iValue) = 0;
    virtual std::string GetPathDelimiter() = 0;
    virtual void SetPathDelimiter(const std::string& iValue) = 0;
    virtual std::string GetStripPath() = 0;
    virtual void SetStripPath(const std::string& iValue) = 0;
    virtual std::string GetEncoding() = 0;
    virtual void SetEncoding(const std::string& iValue) = 0;
};
ONDAVERA_INTERFACE(IRadioDB2Database, "{9A4C7E21-3B5D-4F68-A1E2-6C8B0D4F7A93}")

// A radioDB2 scheduling database on PostgreSQL: music titles, multilist, editorial and
// packaging elements and the text rows of planned hours. Item ids are "T-N" or "T-N-C"
// (element type, element number, colour). Stored paths are mapped to local ones (StripPath
// removed, PathDelimiter turned into "/", BaseDir put in front); times are microseconds.
class TRadioDB2Database final : public TBaseConfigurableZeosDatabase, public virtual IRadioDB2Database {
public:
    using TBaseConfigurableZeosDatabase::TBaseConfigurableZeosDatabase;
    ONDAVERA_CLASS_ID("radioDB2")
    static std::string GetClassDescription() { return "radioDB2"; }

    std::string GetBaseDir() override;
    void SetBaseDir(const std::string& iValue) override;
    std::string GetPathDelimiter() override;
    void SetPathDelimiter(const std::string& iValue) override;
    std::string GetStripPath() override;
    void SetStripPath(const std::string& iValue) override;
    std::string GetEncoding() override;
    void SetEncoding(const std::string& iValue) override;
    TDatabaseCapabilities GetCapabilities() override;

    struct TElementID {
        int Type = 0;
        int Number = 0;
        TColor Color = 0;
    };
    // "RadioDB2: Invalid ID: %s" unless the text is T-N or T-N-C.
    static TElementID SplitID(const std::string& id);
    // The local path of a stored one.
    std::string MapPath(const std::string& stored);

    static constexpr TDatabaseTreeNodeType ntArtists = ntCustom + 1;
    static constexpr TDatabaseTreeNodeType ntArtist = ntCustom + 2;
    static constexpr TDatabaseTreeNodeType ntCategories = ntCustom + 3;
    static constexpr TDatabaseTreeNodeType ntCategory = ntCustom + 4;
    static constexpr TDatabaseTreeNodeType ntRotations = ntCustom + 5;
    static constexpr TDatabaseTreeNodeType ntRotation = ntCustom + 6;
    static constexpr TDatabaseTreeNodeType ntJingles = ntCustom + 7;
    static constexpr TDatabaseTreeNodeType ntPackaging = ntCustom + 8;

protected:
    std::string ConnectorDescription() const override { return GetClassDescription(); }
    void DoConnect() override;
    void DoLoadConfig(const std::string& section) override;
    void DoSaveConfig(const std::string& section) override;
    Ref<IPlaylistItem> DoCreatePlaylistItem(const std::string& id) override;
    void DoSavePlaylistItem(const Ref<IPlaylistItem>& item) override;
    Ref<IDatabaseSearchHandler> DoSearchItems(const std::string& text, const Ref<IPlaylist>& result) override;
    Ref<IPlaylist> DoGetPlaylist(TDateTime slot) override;
    void DoFillDatabaseTree(const Ref<IDatabaseTree>& tree, std::uint32_t parent,
                            const TDatabaseNodeData& parentData) override;

private:
    std::string baseDir_;
    std::string stripPath_;
    std::string pathDelimiter_;
    std::string encoding_;
};

} // namespace ondavera
