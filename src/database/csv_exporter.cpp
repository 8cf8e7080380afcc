/*
 * Exports a database's items to a CSV file in rounds, either through dialogs or directly with a
 * progress object supplied by the caller. The interactive path copies the installed dialog
 * functions, asks for a file name and hands the export to the progress runner. The export walks
 * the item numbers with one open result set, fetches a summary for each number of a round, and
 * turns the round into text that is written at once. The dialog functions are shared by the whole
 * process behind a mutex, so they must be installed before an interactive run.
 */
#include "database/csv_exporter.h"

#include "core/lists/atomic_file.h"
#include "core/platform/translate.h"
#include "database/ondavera_db.h"
#include "playlist/items/file_item.h"
#include "playlist/items/playlist_item.h"

#include <charconv>
#include <cstdio>
#include <mutex>

namespace ondavera {

namespace {

// Items read and written per round: the database's lock is held only while a round is read,
// and memory stays the same whatever the number of items.
constexpr std::size_t ExportChunk = 500;

// Guards the shared interaction below; hold it for each access to the reference that Interaction()
// returns.
std::mutex interactionMutex;
TCSVExportInteraction& Interaction() {
    static TCSVExportInteraction interaction;
    return interaction;
}

// "hh:nn:ss.zzz" of the time of day the duration reaches; empty for 0.
void AppendDuration(std::string& line, TTimeValue duration) {
    // The count is in units of 100 ns: 754,560,000 gives 75,456 ms and the text "00:01:15.456".
    // Only an exact zero stays empty; 5,000 units still give "00:00:00.000".
    const std::int64_t ms = duration.count() / 10'000;
    if (duration.count() == 0) {
        return;
    }
    // The second modulo brings negative values into the day: -1,000 ms becomes 86,399,000 and
    // reads "23:59:59.000". A duration of 25 hours wraps to "01:00:00.000".
    const std::int64_t ofDay = ((ms % 86'400'000) + 86'400'000) % 86'400'000;
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", static_cast<int>(ofDay / 3'600'000),
                  static_cast<int>(ofDay / 60'000 % 60), static_cast<int>(ofDay / 1000 % 60),
                  static_cast<int>(ofDay % 1000));
    line += text;
}

// Looks through the text first and copies it unchanged when nothing calls for quotes, so an empty
// text stays an empty field. Otherwise Say "hi" becomes "Say ""hi""".
void AppendField(std::string& line, const std::string& text) {
    bool quote = false;
    for (unsigned char c : text) {
        // Bytes of multi-byte characters are all above 127 and never match.
        if ((c >= 1 && c <= 32) || c == '"' || c == ',') {
            quote = true;
            break;
        }
    }
    if (!quote) {
        line += text;
        return;
    }
    line += '"';
    for (char c : text) {
        line += c;
        if (c == '"') {
            line += '"';
        }
    }
    line += '"';
}

void AppendLine(std::string& line, int number, const IItemBatchReader::TItemSummary& item) {
    char digits[16];
    // Pads to at least eight digits, 42 becoming 00000042; a longer number keeps all its digits,
    // and the buffer holds any 32-bit int.
    std::snprintf(digits, sizeof digits, "%08d", number);
    line += digits;
    line += ',';
    AppendField(line, item.title);
    line += ',';
    AppendField(line, item.artists);
    line += ',';
    AppendField(line, item.filename);
    line += ',';
    AppendDuration(line, item.duration);
}

} // namespace

std::string TCSVDBExporter::GetClassDescription() {
    return Translate("CSV file");
}

std::string TCSVDBExporter::Field(const std::string& text) {
    std::string field;
    AppendField(field, text);
    return field;
}

std::string TCSVDBExporter::Line(int number, const Ref<IPlaylistItem>& item) {
    std::string line;
    AppendLine(line, number, ItemSummary(item));
    return line;
}

void TCSVDBExporter::SetInteraction(TCSVExportInteraction interaction) {
    std::lock_guard lock(interactionMutex);
    Interaction() = std::move(interaction);
}

void TCSVDBExporter::RunInteractively(const Ref<IOndaveraDB>& iDatabase) {
    TCSVExportInteraction interaction;
    {
        std::lock_guard lock(interactionMutex);
        // Copied so that the mutex is free again before a dialog opens; a call of SetInteraction
        // meanwhile does not wait for the user.
        interaction = Interaction();
    }
    if (!interaction.AskFilename || !interaction.RunWithProgress) {
        throw EOndavera(Translate("No window system is available."));
    }
    const std::optional<std::string> filename =
        interaction.AskFilename(Translate("CSV files (*.csv)|*.csv|All Files|*.*"), "csv");
    if (!filename) {
        return;
    }
    // The work captures its own reference and string, so it does not depend on this call's
    // arguments still being alive when it runs.
    const Ref<IOndaveraDB> database = iDatabase;
    const std::string target = *filename;
    interaction.RunWithProgress(
        Translate("Exporting to CSV file..."),
        [database, target](IExportProgress& progress) { Export(database, target, progress); });
}

void TCSVDBExporter::Export(const Ref<IOndaveraDB>& database, const std::string& filename,
                            IExportProgress& progress) {
    Ref<IZConnection> connection = database->GetConnection();
    Ref<IZResultSet> count =
        connection->PrepareStatement("SELECT COUNT(idx) FROM items")->ExecuteQueryPrepared();
    // Serves the progress display only; the loop below ends when the rows do, whatever this number
    // says.
    progress.SetMaximum(count->Next() ? count->GetInt(1) : 0);
    count->Close();

    Ref<IItemBatchReader> batch = Query<IItemBatchReader>(database);
    WriteFileAtomicallyFrom(filename, [&](const TFileContentSink& write) {
        Ref<IZResultSet> rows;
        {
            UpdateScope lock(*database);
            rows = connection->PrepareStatement("SELECT idx FROM items ORDER BY idx")->ExecuteQueryPrepared();
            lock.End();
        }
        std::vector<std::string> ids;
        std::vector<int> numbers;
        std::string lines;
        bool more = true;
        while (more && !progress.Cancelled()) {
            ids.clear();
            numbers.clear();
            {
                UpdateScope lock(*database);
                // The size is tested first: with a full round Next() is not called, so no row is
                // lost and more stays true. 1,200 items give rounds of 500, 500 and 200; exactly
                // 500 items cause one more, empty round.
                while (ids.size() < ExportChunk && (more = rows->Next())) {
                    // The same column is read as the number printed in the line and as the text
                    // identifier for the lookup. Both lists must grow together, since they are
                    // matched by position.
                    numbers.push_back(rows->GetInt(1));
                    ids.push_back(rows->GetString(1));
                }
                lock.End();
            }
            std::vector<IItemBatchReader::TItemSummary> summaries;
            if (batch) {
                // Must yield the summaries in the order of ids and no more of them than ids,
                // because numbers[i] is paired with summaries[i] below.
                summaries = batch->ReadItemSummaries(ids);
            } else {
                for (const std::string& id : ids) {
                    summaries.push_back(ItemSummary(database->CreatePlaylistItem(id)));
                }
            }
            lines.clear();
            for (std::size_t i = 0; i < summaries.size(); ++i) {
                if (progress.Cancelled()) {
                    // Ends the outer loop too, but the lines already built in this round are still
                    // written after the break.
                    more = false;
                    break;
                }
                const IItemBatchReader::TItemSummary& summary = summaries[i];
                progress.SetStatus(summary.title);
                AppendLine(lines, numbers[i], summary);
                lines += "\r\n";
                progress.Step();
            }
            write(lines);
        }
        rows->Close();
    });
}

} // namespace ondavera
