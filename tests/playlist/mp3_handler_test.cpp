/*
 * Tests how file items read and write the tags of MP3 files, measure their duration and import
 * them as a whole. The fixture wraps made-up tag bytes around real audio frames, and the handler
 * of an item on that file is then called: ReadTags takes the private Ondavera frame,
 * ReadNativeTags the standard ID3 fields, ReadDuration the audio. Import options live in the
 * shared instance, so a test sets them before the read that should follow them. Tests that write
 * tags work on copies in a temporary folder and compare bytes before and after. In
 * AddressSanitizer builds a hook also records the largest allocation, to show that sizes claimed
 * by a tag are not simply allocated.
 */
#include "file_fixtures.h"
#include "item_fixtures.h"

#include "core/lists/xml.h"
#include "core/text/datetime.h"
#include "playlist/actions/action.h"
#include "playlist/actions/action_list.h"
#include "playlist/files/audio_file_types_module.h"
#include "playlist/files/file_import.h"
#include "playlist/files/id3_tags.h"
#include "playlist/files/mp3_file_type_handler.h"
#include "playlist/files/mpeg_audio.h"
#include "support/child_process.h"

#include <atomic>
#include <filesystem>
#include <functional>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#if defined(__SANITIZE_ADDRESS__)
// Comes from the sanitizer's runtime, so it is declared only in builds that link it.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                             std::size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

namespace ondavera::test {
namespace {

namespace fs = std::filesystem;
using namespace id3;

// Turns an exception into its text. "no failure" equals none of the expected messages, so a
// comparison also fails when nothing was thrown.
std::string Failure(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no failure";
}

// An action that a tag can carry.
class TTagAction final : public TBaseAction {
public:
    explicit TTagAction(IInstanceData* instance) : TBaseAction(instance) {}
    // The name that Class="TagAction" in a tag refers to; the fixture registers the class so that
    // the name can be found.
    ONDAVERA_CLASS_ID("TagAction")
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TTagAction)

protected:
    void DoExecute(int, int) override {}
};

// The largest single allocation while a scope runs (AddressSanitizer builds only).
std::atomic<bool> watching{false};
// Atomic because allocations on any thread may raise it. Without the sanitizer nothing does, so it
// stays 0 and a check for an upper bound passes.
std::atomic<std::size_t> largest{0};

#if defined(__SANITIZE_ADDRESS__)
// Called from within the allocator, so it must not allocate anything itself; it touches nothing
// but the two atomics.
void OnMalloc(const volatile void*, std::size_t size) {
    if (watching.load(std::memory_order_relaxed)) {
        std::size_t seen = largest.load(std::memory_order_relaxed);
        // A failed exchange loads the current maximum into seen, and the loop tests again. With
        // size 300 and seen 100, if another thread stores 500 first, the exchange fails, seen
        // becomes 500 and the loop ends with the larger value kept.
        while (size > seen && !largest.compare_exchange_weak(seen, size)) {
        }
    }
}
void OnFree(const volatile void*) {}
#endif

// Measures through the two shared atomics, so calls must not overlap or nest. Allocations by other
// threads during f count as well.
std::size_t LargestAllocation(const std::function<void()>& f) {
    largest = 0;
    watching = true;
    f();
    watching = false;
    return largest;
}

class Mp3HandlerTest : public ::testing::Test {
protected:
    Mp3HandlerTest() {
        instance_.Factory().RegisterClass(FactoryCategory::IAction,
                                          TInstanceObject::GetFactoryClass<TTagAction>());
#if defined(__SANITIZE_ADDRESS__)
        // The hooks are process-wide while the fixture is built anew for each test; the static
        // makes the installation happen once. The comma expression is there only to give the
        // static a value.
        static const bool hooked = (__sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree), true);
        (void)hooked;
#endif
    }

    // An MP3 file of the test's own: `head` (tags), the frames of the CBR fixture, `tail`.
    std::string Mp3(const std::string& name, const std::string& head, const std::string& tail = {}) {
        // The name is appended without a separator, so Folder() has to end with one. Using a name
        // again replaces the earlier file, which ID3v1Comments does in each round.
        const std::string file = dir_.Folder() + name;
        WriteAll(file, head + MpegFrames(AudioFiles().cbr) + tail);
        return file;
    }
    Ref<IFilePlaylistItem> Item(const std::string& file) {
        return NewFileItem(&instance_, file);
    }
    // The first ID3v2 tag of a file as the handler reads it.
    std::string FirstTag(const std::string& file) {
        // Reads as many bytes from the start as LocateMpegParts reports for the leading tag, so a
        // tag at the end of the file is not part of the result.
        TRegularFileReader reader(file);
        return reader.Read(0, LocateMpegParts(reader).id3v2Size);
    }
    std::string Attributes(const Ref<IPlaylistItem>& item) {
        return item->GetAttributes()->GetText();
    }
    std::vector<std::string> Artists(const Ref<IPlaylistItem>& item) {
        std::vector<std::string> artists;
        Ref<IStrings> list = item->GetArtists();
        for (int i = 0; i < list->GetCount(); ++i) {
            artists.push_back(list->GetItem(i));
        }
        return artists;
    }
    // Replaces the whole set: an empty list switches every option off. It affects the reads that
    // follow, for items made earlier too.
    void Options(std::initializer_list<TFileImportOption> options) {
        instance_.importOptions = {};
        for (TFileImportOption o : options) {
            instance_.importOptions.Include(o);
        }
    }

    TFileItemInstance instance_;
    TTempDir dir_;
};

// The score depends on the name alone, as none of these files exist: 2 for the extension .mp3 in
// any letter case, else 0. "/a.mp3/song" shows that a folder's extension does not count.
TEST_F(Mp3HandlerTest, ScoresAndTrimming) {
    const std::pair<const char*, int> scores[] = {
        {"/a/song.Mp3", 2}, {"/a/song.MP3", 2}, {"/a/song.mp2", 0},
        {"/a/song", 0},     {"/a.mp3/song", 0}, {"/a/song.mp3.bak", 0},
    };
    for (const auto& [name, score] : scores) {
        EXPECT_EQ(TMP3FileTypeHandler::SupportsItem(Item(name)), score) << name;
    }
    Ref<TMP3FileTypeHandler> handler = MakeRef<TMP3FileTypeHandler>(&instance_);
    // All blanks in front are removed but only one at the end: "  Title  " keeps one of its two
    // trailing spaces, and "\tA\r\n" loses the line feed but keeps the carriage return.
    const std::pair<const char*, const char*> trimmed[] = {
        {"  Title  ", "Title "}, {"\tA\r\n", "A\r"}, {"   ", ""}, {"", ""}, {"A B", "A B"},
    };
    Options({fioStripWhitespace});
    for (const auto& [text, expected] : trimmed) {
        EXPECT_EQ(handler->TrimTag(text), expected) << text;
    }
    // Without fioStripWhitespace the text passes through unchanged.
    Options({});
    EXPECT_EQ(handler->TrimTag("  Title  "), "  Title  ");
}

TEST(AudioFileTypesModuleTest, RegistersTheMpegHandler) {
    TServiceInstance instance;
    Ref<TAudioFileTypesModule> module = MakeRef<TAudioFileTypesModule>(&instance);
    EXPECT_EQ(module->GetID(), "AudioFileTypes");
    EXPECT_EQ(module->GetDescription(), "Standard audio file type handlers");
    module->Initialize();
    // Asked after Initialize, which registers the handler's class with the factory.
    const TFactoryClassList classes = instance.Factory().GetClasses(FactoryCategory::IFileTypeHandler);
    ASSERT_EQ(classes.size(), 1u);
    EXPECT_EQ(classes[0]->GetClassID(), "TMP3FileTypeHandler");
    Ref<IFileTypeHandlerClass> handlerClass = Query<IFileTypeHandlerClass>(classes[0]);
    ASSERT_TRUE(handlerClass);
    // The class itself rates an item, so a handler can be chosen before one is created.
    EXPECT_EQ(handlerClass->SupportsItem(NewFileItem(&instance, "/m/a.mp3")), 2);
    EXPECT_TRUE(Query<TMP3FileTypeHandler>(handlerClass->CreateInstance(&instance)));
    module->Finalize();
}

// Writes an item with one value of several kinds into a file, reads it into a second item and
// compares the two, then checks that the bytes the file held before are all still there.
TEST_F(Mp3HandlerTest, ThePrivateFrameRoundTripsAndEveryOtherTagStays) {
    const std::string file = dir_.Folder() + "round.mp3";
    // WriteTags changes the file, so the test works on a copy and leaves the shared fixture alone.
    fs::copy_file(AudioFiles().withID3v1, file);
    const std::string original = ReadAll(file);

    Ref<IFilePlaylistItem> item = Item(file);
    item->SetTitle("Round Trip");
    item->GetArtists()->Add("Ann");
    item->GetArtists()->Add("Bob");
    item->SetComment("Café au lait");
    item->GetAttributes()->Add("Mood=Calm");
    item->SetCuePosition(ptStartNext, Seconds(2.5));
    TPlaylistItemOptions options;
    options.Include(pioNoLogging);
    item->SetOptions(options);
    item->SetDatabase("DB");
    item->SetDatabaseID("7");
    item->GetFileTypeHandler()->WriteTags();

    // The new tag goes in front of everything the file held, the ID3v1 tag included.
    const std::string written = ReadAll(file);
    // "ID3" followed by 4 is the start of an ID3v2.4 tag. The audio and the ID3v1 tag must follow
    // it byte for byte.
    EXPECT_TRUE(written.starts_with("ID3\x04"));
    EXPECT_TRUE(written.ends_with(original));

    // The filter names what is left out of the XML. The database link has to be left out because
    // it is not carried in the tag: the item read back has an empty database, while the one
    // written has "DB".
    TPlaylistItemDataFilter filter;
    filter.Include(pidFilename);
    filter.Include(pidDatabaseLink);
    Ref<IFilePlaylistItem> read = Item(file);
    EXPECT_TRUE(read->GetFileTypeHandler()->ReadTags());
    EXPECT_EQ(read->GetFilteredXML(filter), item->GetFilteredXML(filter));
    EXPECT_EQ(read->GetDatabase(), "");
    EXPECT_EQ(read->GetCuePosition(ptStartNext), Seconds(2.5));

    // The standard frames carry title and both artists.
    Ref<IFilePlaylistItem> native = Item(file);
    native->GetFileTypeHandler()->ReadNativeTags();
    EXPECT_EQ(native->GetTitle(), "Round Trip");
    EXPECT_EQ(Artists(native), (std::vector<std::string>{"Ann", "Bob"}));

    // Writing again replaces the frame instead of adding one.
    item->SetTitle("Again");
    item->GetFileTypeHandler()->WriteTags();
    // The search ignores letter case, so a second private frame in any spelling would be counted
    // too.
    EXPECT_EQ(TID3v2Tag(FirstTag(file)).UserTexts("ONDAVERA").size(), 1u);
    EXPECT_TRUE(ReadAll(file).ends_with(original));
}

TEST_F(Mp3HandlerTest, PrivateFramesOfAnyLetterCaseAreReadAndReplaced) {
    // Builds a user text frame whose description says whose it is and whose value is a small item
    // in XML.
    const auto frame = [](const std::string& description, const std::string& title) {
        return Frame23("TXXX", UserText(description, "<PlaylistItem Class=\"File\"><Title>" + title +
                                                         "</Title></PlaylistItem>"));
    };
    const std::string file =
        Mp3("cased.mp3",
            Tag(3, 0, frame("ondavera", "Lower") + frame("ONDAVERA", "Upper") + frame("Other", "X")));
    Ref<IFilePlaylistItem> item = Item(file);
    EXPECT_TRUE(item->GetFileTypeHandler()->ReadTags());
    // Both spellings are accepted, and the title comes from the second of the two frames.
    EXPECT_EQ(item->GetTitle(), "Upper");

    item->GetFileTypeHandler()->WriteTags();
    const std::string tag = FirstTag(file);
    // The two old frames are replaced by one, while the frame of another program stays.
    EXPECT_EQ(TID3v2Tag(tag).UserTexts("ONDAVERA").size(), 1u);
    EXPECT_EQ(TID3v2Tag(tag).UserTexts("OTHER").size(), 1u);
    // The NUL ends the description inside the frame, so this finds the spelling of the description
    // itself. The next two checks then rule out that either old spelling is left anywhere in the
    // tag.
    EXPECT_NE(tag.find(std::string("Ondavera") + '\0'), std::string::npos);
    EXPECT_EQ(tag.find("ondavera"), std::string::npos);
    EXPECT_EQ(tag.find("ONDAVERA"), std::string::npos);
}

TEST_F(Mp3HandlerTest, AFrameThatDoesNotLoadLeavesTheItemAsItWas) {
    const auto frame = [](const std::string& value) { return Frame24("TXXX", UserText("Ondavera", value)); };
    const std::string good =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<PlaylistItem Class=\"File\"><Title>First</Title><Filename>/evil.mp3</Filename>"
        "<StartActions><Action Class=\"TagAction\"><Title>Go</Title></Action></StartActions>"
        "</PlaylistItem>";
    // The first frame loads and the second breaks off in the middle. ReadTags still returns true,
    // the values of the first frame stay, and the broken one leaves a single warning.
    const std::string file = Mp3("mixed.mp3", Tag(4, 0, frame(good) + frame("<PlaylistItem><Title>broken")));
    Ref<IFilePlaylistItem> item = Item(file);
    Ref<IFileTypeHandler> handler = item->GetFileTypeHandler();
    EXPECT_TRUE(handler->ReadTags());
    EXPECT_EQ(item->GetTitle(), "First");
    // The frame names another file, but the item keeps the one it was made for, and its handler as
    // well.
    EXPECT_EQ(item->GetFilename(), file);
    EXPECT_TRUE(item->GetFileTypeHandler() == handler);
    // Actions carried in a tag are kept.
    EXPECT_EQ(item->GetStartActions()->GetCount(), 1);
    std::vector<std::string> warnings = instance_.SystemLog(lcWarning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("Error loading the tag of " + file + ": XML Error")) << warnings[0];

    // A frame that parses but is no item: nothing of it reaches the item.
    const std::string partial =
        Mp3("partial.mp3", Tag(4, 0,
                               frame("<PlaylistItem Class=\"File\"><Title>Partial</Title><Color>#12</Color>"
                                     "</PlaylistItem>")));
    // The title stands before the faulty colour in the frame. Were the values applied one after
    // another, the item would already be called "Partial" when the colour fails; keeping "Kept"
    // shows that nothing is applied until the whole frame has loaded.
    Ref<IFilePlaylistItem> kept = Item(partial);
    kept->SetTitle("Kept");
    EXPECT_FALSE(kept->GetFileTypeHandler()->ReadTags());
    EXPECT_EQ(kept->GetTitle(), "Kept");
    // The log still holds the warning from the first file, so one more makes two.
    EXPECT_EQ(instance_.SystemLog(lcWarning).size(), 2u);
}

// Runs the same write twice, first failing with an error and then killed in the middle, and
// expects the original bytes both times.
TEST_F(Mp3HandlerTest, AFailedTagWriteLeavesTheFileAsItWas) {
    for (bool powerCut : {false, true}) {
        const std::string file = dir_.Folder() + (powerCut ? "cut.mp3" : "full.mp3");
        fs::copy_file(AudioFiles().withID3v1, file);
        const std::string original = ReadAll(file);
        Ref<IFilePlaylistItem> item = Item(file);
        item->SetTitle("Never written");
        Ref<IFileTypeHandler> handler = item->GetFileTypeHandler();
        // The size limit and the signal's action apply to a whole process, so a child takes them
        // on and the test itself goes on without either. The child returns 0 when the write threw,
        // as it should, and 1 when it went through.
        const int code = RunInChild([&] {
            // A disk that fills up half-way: the write fails, or the process dies there.
            ::signal(SIGXFSZ, powerCut ? SIG_DFL : SIG_IGN);
            // The finished file would hold the whole original plus a new tag, so half the original
            // size is reached well before the end.
            LimitFileSize(original.size() / 2);
            try {
                handler->WriteTags();
            } catch (const std::exception&) {
                return 0;
            }
            return 1;
        });
        // A child that was killed by a signal reports that signal's number as a negative value.
        EXPECT_EQ(code, powerCut ? -SIGXFSZ : 0);
        EXPECT_EQ(ReadAll(file), original);
        // Only a write that fails can clean up after itself. A killed process has no chance to
        // remove its temporary file, so the count is not checked in that round.
        if (!powerCut) {
            int entries = 0;
            for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_.Path())) {
                ++entries;
            }
            EXPECT_EQ(entries, 1) << "the temporary file stays behind";
        }
        fs::remove(file);
        // Removes whatever the killed child may have left behind.
        for (const auto& e : fs::directory_iterator(dir_.Path())) {
            fs::remove(e.path());
        }
    }
}

TEST_F(Mp3HandlerTest, NativeTagsMapToTheAttributeTable) {
    const std::string v2 =
        Tag(4, 0,
            Frame24("TPE1", Utf8Text({"  Lead  ", "Second"})) + Frame24("TIT2", Utf8Text({"  Title  "})) +
                Frame24("COMM", Comment("", "  Plain  ")) + Frame24("COMM", Comment("foo", "Other")) +
                Frame24("TALB", Utf8Text({"Album X"})) + Frame24("TBPM", Utf8Text({"120"})) +
                Frame24("TCOM", Utf8Text({"C1", " C2"})) + Frame24("TCOP", Utf8Text({"   "})) +
                Frame24("TLAN", Utf8Text({"eng", "deu"})) + Frame24("TPUB", Utf8Text({"Pub"})) +
                Frame24("TDRC", Utf8Text({"2021-05-03"})) + Frame24("TRCK", Utf8Text({"3/12"})) +
                Frame24("TCON", Utf8Text({"17", "Jazz"})));
    // The file also ends in an ID3v1 tag with other texts, so the checks show which of the two is
    // used for each value.
    const std::string file = Mp3("native.mp3", v2, ID3v1("V1", "V1A", "hello", 13));

    Ref<IFilePlaylistItem> all = Item(file);
    Options({fioImportComment, fioImportTags, fioStripWhitespace});
    all->GetFileTypeHandler()->ReadNativeTags();
    // Trimmed by the rule of TrimTag, which leaves one of the two trailing spaces. The ID3v2 title
    // wins over "V1" from the ID3v1 tag.
    EXPECT_EQ(all->GetTitle(), "Title ");
    EXPECT_EQ(Artists(all), (std::vector<std::string>{"Lead ", "Second"}));
    // The comment without a description is taken; the one described as "foo" is not.
    EXPECT_EQ(all->GetComment(), "Plain ");
    EXPECT_EQ(Attributes(all), "Album=Album X\r\nBPM=120\r\nComposer=C1\r\nComposer=C2\r\nCopyright=\r\n"
                               "Language=eng\r\nLanguage=deu\r\nPublisher=Pub\r\nYear=2021\r\nTrack=3/12\r\n"
                               "Genre=Rock\r\nGenre=Jazz\r\n");

    // Without the options: the texts as they are, no comment, only the ID3v1 genre.
    Ref<IFilePlaylistItem> plain = Item(file);
    Options({});
    plain->GetFileTypeHandler()->ReadNativeTags();
    EXPECT_EQ(plain->GetTitle(), "  Title  ");
    EXPECT_EQ(Artists(plain), (std::vector<std::string>{"  Lead  ", "Second"}));
    EXPECT_EQ(plain->GetComment(), "");
    // Genre 13 of the ID3v1 tag is Pop. The ID3v2 frames add no attributes unless fioImportTags is
    // set.
    EXPECT_EQ(Attributes(plain), "Genre=Pop\r\n");
}

TEST_F(Mp3HandlerTest, ID3v1Comments) {
    struct Case {
        const char* comment;
        double ramp;
        const char* stored;
    };
    // A comment of the form "a/b" carries times rather than words: the second number is the ramp
    // in seconds, and "-" stands for none. Such a comment is not stored as text. "1/99999999999"
    // still has the form, so it is not stored either, but the number exceeds a 32-bit integer and
    // the ramp stays 0.
    const Case cases[] = {
        {"12/30", 30, ""},        {"12/-", 0, ""}, {"-/45", 45, ""}, {"plain words", 0, "plain words"},
        {"1/99999999999", 0, ""},
    };
    Options({fioImportComment});
    for (const Case& c : cases) {
        // The title is given in Windows-1252 and the artist in UTF-8 within the same tag, so each
        // field has to be decoded by itself.
        Ref<IFilePlaylistItem> item =
            Item(Mp3("v1.mp3", "", ID3v1("Caf\xE9", "Caf\xC3\xA9", c.comment, 255)));
        item->GetFileTypeHandler()->ReadNativeTags();
        EXPECT_EQ(item->GetCuePosition(ptRamp1), Seconds(c.ramp)) << c.comment;
        EXPECT_EQ(item->GetComment(), c.stored) << c.comment;
        // Windows-1252 and UTF-8 alike; no genre 255.
        EXPECT_EQ(item->GetTitle(), "Café");
        EXPECT_EQ(Artists(item), (std::vector<std::string>{"Café"}));
        EXPECT_EQ(Attributes(item), "");
    }
}

// Taggers pad ID3v1 fields with spaces as well as with NULs: the padding is no text. Genre
// numbers run to three digits, bare or in parentheses.
TEST_F(Mp3HandlerTest, ID3v1SpacePaddingAndThreeDigitGenres) {
    // 30 bytes is the full width of these ID3v1 fields, so the spaces reach the end and no NUL
    // marks where the text stops.
    const auto padded = [](std::string text) {
        text.resize(30, ' ');
        return text;
    };
    // No options are set: the padding goes even without fioStripWhitespace.
    Options({});
    Ref<IFilePlaylistItem> v1 = Item(Mp3("padded.mp3", "", ID3v1(padded("Padded"), padded("Band"), "", 255)));
    v1->GetFileTypeHandler()->ReadNativeTags();
    EXPECT_EQ(v1->GetTitle(), "Padded");
    EXPECT_EQ(Artists(v1), (std::vector<std::string>{"Band"}));

    Options({fioImportTags});
    Ref<IFilePlaylistItem> v2 =
        Item(Mp3("genres.mp3", Tag(4, 0, Frame24("TCON", Utf8Text({"(100)", "147", "(9)", "1000"})))));
    v2->GetFileTypeHandler()->ReadNativeTags();
    // "(100)" and "(9)" lose their parentheses and become names, as the bare "147" does. "1000"
    // has four digits, is no genre number and stays as text.
    EXPECT_EQ(Attributes(v2), "Genre=Humour\r\nGenre=Synthpop\r\nGenre=Metal\r\nGenre=1000\r\n");
}

TEST_F(Mp3HandlerTest, GetTagDataCases) {
    // The length is given because the piece starts with a NUL: one byte for the encoding, nine for
    // "image/png", a NUL and the picture type make 12.
    const std::string picture =
        std::string("\x00image/png\x00\x03", 12) + "cover" + std::string(1, '\0') + "PNG";
    // The play counter is five bytes long, 01 00 00 00 00, which is 2^32 and too large for 32
    // bits. The text of the USER frame is split after "\x03" because the "e" of "eng" would
    // otherwise be read as part of the hex number.
    const std::string v2 =
        Tag(4, 0,
            Frame24("TIT2", Utf8Text({"The Title"})) + Frame24("COMM", Comment("", "  Plain  ")) +
                Frame24("COMM", Comment("foo", "Other")) + Frame24("TCOM", Utf8Text({"C1", " C2"})) +
                Frame24("TBPM", Utf8Text({"120 bpm"})) + Frame24("TDRC", Utf8Text({"2021-05-03"})) +
                Frame24("WOAR", "https://artist.example") +
                Frame24("WXXX", std::string("\x00shop\x00", 6) + "https://shop.example") +
                Frame24("PCNT", BigEndian(1, 1) + BigEndian(0, 4)) +
                Frame24("USER", "\x03"
                                "engTerms") +
                Frame24("APIC", picture) + Frame24("POPM", std::string("a@b", 3) + '\0' + "\x80") +
                Frame24("TXXX", UserText("Mood", "Calm")));
    Ref<IFilePlaylistItem> item = Item(Mp3("data.mp3", v2));
    // Each pair is a tag name and its expected answer. A three-letter ID3v2.2 name finds the same
    // frame, a description after a comma selects among comments, and several values each end in a
    // line break. "120 bpm" gives its number alone, and TYER is answered with the year of TDRC. A
    // frame type that has no text form gives a sentence saying so, while an absent frame or an
    // unknown name gives an empty text.
    const std::pair<const char*, std::string> cases[] = {
        {"TIT2", "The Title"},
        {"TT2", "The Title"},
        {"COMM,foo", "Other"},
        {"COMM", "  Plain  "},
        {"COMM,bar", ""},
        {"TCOM", "C1\r\n C2\r\n"},
        {"TBPM", "120"},
        {"TYER", "2021"},
        {"TDRC", DateTimeToRegionalStr(EncodeDate(2021, 5, 3))},
        {"WOAR", "https://artist.example"},
        {"WXXX", "https://shop.example"},
        {"PCNT", "4294967296"},
        {"USER", "Terms"},
        {"TXXX", "Calm"},
        {"APIC", "Unsupported ID3v2 frame type: APIC, AttachedPictureFrame"},
        {"POPM", "Unsupported ID3v2 frame type: POPM, PopularimeterFrame"},
        {"TPE1", ""},
        {"XYZ", ""},
        {"TITLE", ""},
    };
    for (const auto& [tag, expected] : cases) {
        EXPECT_EQ(item->GetFileTagData(tag), expected) << tag;
    }
}

TEST_F(Mp3HandlerTest, TagsAsTaggersWriteThemAreReadWithoutHarm) {
    const auto title = [](const std::string& text) { return Frame23("TIT2", Latin1Text(text)); };
    // Unsynchronisation: a zero byte after every 0xFF that a sync pattern could follow.
    const auto unsynchronise = [](const std::string& body) {
        std::string out;
        for (std::size_t i = 0; i < body.size(); ++i) {
            out += body[i];
            // FF E0 becomes FF 00 E0. An FF at the very end also gets its zero, since the byte
            // that follows the body could complete a sync pattern. An FF already followed by 00
            // gets another, because a reader drops one zero after FF and would lose the real one.
            if (static_cast<unsigned char>(body[i]) == 0xFF &&
                (i + 1 == body.size() || static_cast<unsigned char>(body[i + 1]) >= 0xE0 ||
                 body[i + 1] == 0)) {
                out += '\0';
            }
        }
        return out;
    };
    // APE sizes are little-endian: writing 0x03000000 in big-endian order gives the bytes 03 00 00
    // 00, the length 3 of "Ape". Four bytes of flags and the key with its NUL stand before the
    // value.
    const std::string apeItem = BigEndian(0x03000000, 4) + std::string(4, '\0') + "Title" + '\0' + "Ape";
    // The size in the footer covers the items and the footer's own 32 bytes: 17 + 32 = 49, which
    // fits the one byte written here, with zeros for the other three.
    const std::string apeFooter = std::string("APETAGEX") + std::string("\xD0\x07\x00\x00", 4) +
                                  std::string(1, static_cast<char>(apeItem.size() + 32)) +
                                  std::string(3, '\0') + std::string("\x01\x00\x00\x00", 4) +
                                  std::string(4, '\0') + std::string(8, '\0');
    const std::string appended = Frame24("TIT2", Utf8Text({"Appended"}));
    // Flag 0x10 announces a footer, which is the header again with "3DI" in front. A reader coming
    // from the end of the file finds the tag by it, and its size counts the frames only, without
    // header and footer.
    const std::string appendedTag = Tag(4, 0x10, appended) + "3DI" + std::string("\x04\x00\x10", 3) +
                                    SyncSafe(static_cast<std::uint32_t>(appended.size()));
    struct Case {
        const char* name;
        std::string head;
        std::string tail;
        const char* title; // read by ReadNativeTags
    };
    // The first tag wins over a second one, and an appended ID3v2 tag wins over both the ID3v1 and
    // the APE title. The huge frame claims 300 MiB inside a small tag, so what stands before it is
    // still read. The huge tag claims 250 MiB, far more than the file holds, and gives no title.
    const Case cases[] = {
        {"v22", Tag(2, 0, Frame22("TT2", Latin1Text("Old Title")) + Frame22("TP1", Latin1Text("Old"))), "",
         "Old Title"},
        {"unsynchronised", Tag(3, 0x80, unsynchronise(title("T\xFF\xE0x") + title("y\xFF"))), "",
         "T\xC3\xBF\xC3\xA0x"},
        {"extended v23", Tag(3, 0x40, BigEndian(6, 4) + std::string(6, '\0') + title("Ext3")), "", "Ext3"},
        {"extended v24",
         Tag(4, 0x40, SyncSafe(6) + "\x01" + std::string(1, '\0') + Frame24("TIT2", Utf8Text({"Ext4"}))), "",
         "Ext4"},
        {"two tags", Tag(4, 0, Frame24("TIT2", Utf8Text({"First"}))) + Tag(3, 0, title("Second")), "",
         "First"},
        // A tag appended at the end names the file as one at the start does.
        {"tags after ID3v1", "", ID3v1("V1 Here", "", "", 255) + apeItem + apeFooter + appendedTag,
         "Appended"},
        {"appended before ID3v1", "", appendedTag + ID3v1("V1 Here", "", "", 255), "Appended"},
        // Empty fields written as frames of size 0 by a common Windows player.
        {"empty frames v23", Tag(3, 0, Frame23("TPE1", "") + title("After Empty") + Frame23("TALB", "")), "",
         "After Empty"},
        {"empty frames v24", Tag(4, 0, Frame24("TCOM", "") + Frame24("TIT2", Utf8Text({"Four"}))), "", "Four"},
        {"huge frame",
         Tag(3, 0, title("Before") + "TXXX" + BigEndian(300u << 20, 4) + std::string(2, '\0') + "tiny"), "",
         "Before"},
        {"huge tag",
         std::string("ID3\x04\x00\x00", 6) + SyncSafe(250u << 20) + Frame24("TIT2", Utf8Text({"Huge"})), "",
         ""},
    };
    for (const Case& c : cases) {
        Ref<IFilePlaylistItem> item = Item(Mp3(std::string(c.name) + ".mp3", c.head, c.tail));
        Ref<IFileTypeHandler> handler = item->GetFileTypeHandler();
        // The three reads run under the measurement together, so the peak covers tags and audio
        // alike. None of these files has a private frame, hence the false from ReadTags.
        const std::size_t peak = LargestAllocation([&] {
            handler->ReadNativeTags();
            handler->ReadDuration();
            EXPECT_FALSE(handler->ReadTags());
        });
        EXPECT_EQ(item->GetTitle(), c.title) << c.name;
        // The audio is the same in every case, so a length other than 3 seconds would mean that
        // tag bytes were taken for audio or frames were missed.
        EXPECT_EQ(item->GetDuration(), Seconds(3)) << c.name;
        // 1 MiB is far below the sizes that the two huge cases claim, so a buffer of the claimed
        // size would show here.
        EXPECT_LT(peak, 1u << 20) << c.name;
    }
}

TEST_F(Mp3HandlerTest, TerminatedCommentsAndAppendedTagsReadAsTheirText) {
    Options({fioImportComment});
    // The length of 6 keeps the NUL after "Sunny" in the frame, as some taggers write it; it must
    // not show up in the comment.
    const std::string file =
        Mp3("terminated.mp3", Tag(3, 0, Frame23("COMM", Comment("", std::string("Sunny\0", 6)))));
    Ref<IFilePlaylistItem> item = Item(file);
    item->GetFileTypeHandler()->ReadNativeTags();
    EXPECT_EQ(item->GetComment(), "Sunny");
    // Nothing after the comma asks for the comment with an empty description.
    EXPECT_EQ(item->GetFileTypeHandler()->GetTagData("COMM,"), "Sunny");

    // Written back, the frames of the appended tag come to the front with the item's own.
    const std::string tail = Frame24("TIT2", Utf8Text({"Late"})) + Frame24("TALB", Utf8Text({"Album"}));
    const std::string appended = Mp3("appended.mp3", "",
                                     Tag(4, 0x10, tail) + "3DI" + std::string("\x04\x00\x10", 3) +
                                         SyncSafe(static_cast<std::uint32_t>(tail.size())));
    Ref<IFilePlaylistItem> late = Item(appended);
    late->GetFileTypeHandler()->ReadNativeTags();
    EXPECT_EQ(late->GetTitle(), "Late");
    late->GetFileTypeHandler()->WriteTags();
    // FirstTag sees only the tag at the front, so finding the album there shows that the frame was
    // moved from the end and not dropped.
    EXPECT_EQ(TID3v2Tag(FirstTag(appended)).Text("TALB"), "Album");
    Ref<IFilePlaylistItem> back = Item(appended);
    EXPECT_TRUE(back->GetFileTypeHandler()->ReadTags());
    EXPECT_EQ(back->GetTitle(), "Late");
}

TEST_F(Mp3HandlerTest, DurationIsTheLengthThatPlaysInWholeSeconds) {
    const TAudioFiles& files = AudioFiles();
    // A file cut short while its Info header still counts the whole stream, and one whose
    // Xing header promises 90 minutes.
    const std::string whole = ReadAll(files.longFile);
    const std::string cut = dir_.Folder() + "cut.mp3";
    // Seven tenths of a ten-second file must give 7 seconds, whatever the header counts.
    WriteAll(cut, whole.substr(0, whole.size() * 7 / 10));
    std::string promise = ReadAll(files.vbr);
    const std::size_t xing = promise.find("Xing");
    ASSERT_NE(xing, std::string::npos);
    // In a Xing header the flags follow the four letters, and their last byte is at offset 7. Bits
    // 0 and 1 say that the frame and byte counts are there, at offsets 8 and 12; without them the
    // replacement below would hit other fields.
    ASSERT_EQ(promise[xing + 7] & 3, 3); // frames and bytes present
    // 206,719 frames of 1152 samples at 44.1 kHz make 5,400 seconds, the 90 minutes, and the byte
    // count goes with 24,000 bytes a second. The result must still be the 3 seconds that the file
    // really holds.
    promise.replace(xing + 8, 8, BigEndian(206719, 4) + BigEndian(90 * 60 * 24000, 4));
    const std::string promising = dir_.Folder() + "promise.mp3";
    WriteAll(promising, promise);
    const std::string empty = dir_.Folder() + "empty.mp3";
    WriteAll(empty, "");
    // A stream that switches from 44.1 to 48 kHz half-way: both halves play.
    const std::string rate48 = dir_.Folder() + "rate48.mp3";
    ASSERT_EQ(RunTool({"lame", "--quiet", "-t", "-b", "128", "--resample", "48", files.wav, rate48}), 0);
    const std::string switched = dir_.Folder() + "switched.mp3";
    // The first half alone reads as 3 seconds, yet 7 are expected of both: the length is reduced
    // to whole seconds once, over the sum, so the fractions of both halves count.
    WriteAll(switched, ReadAll(files.cbrBare) + ReadAll(rate48));

    const std::pair<std::string, double> cases[] = {
        {files.cbr, 3},
        {files.vbr, 3},
        {files.vbrBare, 3},
        {files.cbrBare, 3},
        {files.quietStart, 3},
        {files.mpeg2, 3},
        {files.shortFile, 2},
        {files.longFile, 10},
        {cut, 7},
        {promising, 3},
        {empty, 0},
        {files.withID3v1, 3},
        {switched, 7},
    };
    for (const auto& [file, seconds] : cases) {
        Ref<IFilePlaylistItem> item = Item(file);
        item->GetFileTypeHandler()->ReadDuration();
        EXPECT_EQ(item->GetDuration(), Seconds(seconds)) << file;
    }

    // What is not a regular file is not opened (a FIFO would block the reader), and a file
    // that is not there fails.
    const std::string fifo = dir_.Folder() + "pipe.mp3";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(Failure([&] { Item(fifo)->GetFileTypeHandler()->ReadDuration(); }),
              "Cannot open file \"" + fifo + "\". Not a regular file");
    EXPECT_EQ(Failure([&] { Item(dir_.Folder() + "gone.mp3")->GetFileTypeHandler()->ReadDuration(); }),
              "Cannot open file \"" + dir_.Folder() + "gone.mp3\". No such file or directory");
}

// A list's import reads its files ahead, each once and on all cores: every item is then the
// one its file gives read on its own, failures alike, and the file is not read again while it
// keeps its size and modification time.
TEST_F(Mp3HandlerTest, AFileReadAheadImportsAsItReadsOnItsOwn) {
    Options({fioImportComment, fioImportTags, fioStripWhitespace});
    const TAudioFiles& files = AudioFiles();
    const std::string privateFrame = dir_.Folder() + "private.mp3";
    fs::copy_file(files.withID3v1, privateFrame);
    {
        // The writer goes out of scope before any import, so the imports below use items of their
        // own.
        Ref<IFilePlaylistItem> writer = Item(privateFrame);
        writer->SetTitle("From the frame");
        writer->SetCuePosition(ptStartNext, Seconds(1.5));
        writer->GetFileTypeHandler()->WriteTags();
    }
    const std::string fifo = dir_.Folder() + "pipe.mp3";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The order matters for the checks by index below: 2 is the file with the private frame and 6
    // the FIFO. The last two names cannot be read, so that failures are compared as well.
    const std::vector<std::string> names = {
        Mp3("v1.mp3", "", ID3v1("Title One", "Band", "12/30", 17)),
        Mp3("v2.mp3",
            Tag(3, 0,
                Frame23("TIT2", Latin1Text(" Two ")) + Frame23("TPE1", Latin1Text("Lead")) +
                    Frame23("COMM", Comment("", "Said")) + Frame23("TALB", Latin1Text("Album")) +
                    Frame23("TCON", Latin1Text("(17)")))),
        privateFrame, files.vbr, files.longFile, files.quietStart, fifo, dir_.Folder() + "gone.mp3"};
    // Gives the whole item as XML, or the failure as text, so that both outcomes can be compared
    // as plain strings.
    const auto import = [&](const std::string& name) {
        try {
            return CreatePlaylistItemFromFile(&instance_, name, AllFileImportTasks)->GetFilteredXML({});
        } catch (const std::exception& e) {
            return std::string("failure: ") + e.what();
        }
    };
    // Collected before any reading ahead, so these results can only come from the files
    // themselves.
    std::vector<std::string> alone;
    for (const std::string& name : names) {
        alone.push_back(import(name));
    }
    // The comparison below would also pass if both ways were wrong alike, so two of the results
    // are checked on their own first.
    EXPECT_NE(alone[2].find("From the frame"), std::string::npos);
    EXPECT_EQ(alone[6], "failure: Cannot open file \"" + fifo + "\". Not a regular file");

    AnalyseFilesAhead(&instance_, names);
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(import(names[i]), alone[i]) << names[i];
    }

    // Rewritten in place between the read-ahead and the import with its size and time kept, the
    // file is not read again; given a new time, it is. A reading serves the one import after
    // it: the next import reads the file again.
    struct stat before {};
    ASSERT_EQ(::stat(names[0].c_str(), &before), 0);
    AnalyseFilesAhead(&instance_, {names[0], names[1]});
    // An ID3v1 tag is the last 128 bytes of a file. Exchanging it for another one changes the
    // title but not the size.
    WriteAll(names[0], ReadAll(names[0]).substr(0, before.st_size - 128) + ID3v1("Title Two", "Band", "", 17));
    const timespec kept[2] = {before.st_atim, before.st_mtim};
    // Writing has changed the modification time; putting the old one back makes the file look
    // untouched.
    ASSERT_EQ(::utimensat(AT_FDCWD, names[0].c_str(), kept, 0), 0);
    // The file already says "Title Two", so this title can only come from the reading made ahead.
    EXPECT_EQ(CreatePlaylistItemFromFile(&instance_, names[0], AllFileImportTasks)->GetTitle(), "Title One");
    EXPECT_EQ(CreatePlaylistItemFromFile(&instance_, names[0], AllFileImportTasks)->GetTitle(), "Title Two")
        << "a reading was kept after its import";
    // Puts the first title back, with size and time as at the start, so that the next round begins
    // from the same state.
    WriteAll(names[0], ReadAll(names[0]).substr(0, before.st_size - 128) + ID3v1("Title One", "Band", "12/30", 17));
    ASSERT_EQ(::utimensat(AT_FDCWD, names[0].c_str(), kept, 0), 0);
    AnalyseFilesAhead(&instance_, {names[0], names[1]});
    WriteAll(names[0], ReadAll(names[0]).substr(0, before.st_size - 128) + ID3v1("Title Two", "Band", "", 17));
    // One second later with the size unchanged: the time alone has to be enough to discard the
    // reading made ahead.
    const timespec later[2] = {before.st_atim, {before.st_mtim.tv_sec + 1, before.st_mtim.tv_nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, names[0].c_str(), later, 0), 0);
    EXPECT_EQ(CreatePlaylistItemFromFile(&instance_, names[0], AllFileImportTasks)->GetTitle(), "Title Two");
}

// An import's steps share one reading of the file: the file gone after the first step, the
// others still get what it held; once the sharing ends, each reads the file again.
TEST_F(Mp3HandlerTest, AnImportsStepsShareOneReadingOfTheFile) {
    Options({});
    const std::string file = Mp3("shared.mp3", "", ID3v1("Shared", "Band", "", 17));
    Ref<IFilePlaylistItem> item = Item(file);
    Ref<IFileTypeHandler> handler = item->GetFileTypeHandler();
    Ref<IFileReadAhead> reading = Query<IFileReadAhead>(handler);
    ASSERT_TRUE(reading);
    // Has to be switched on before the first step, since that step makes the reading the others
    // use.
    reading->ShareOneReading(true);
    // The file has no private frame, so the result is false, but the call has read the file and
    // the reading remains for the steps below.
    EXPECT_FALSE(handler->ReadTags());
    // From here on the disk can give nothing, so the right duration and names below prove that the
    // shared reading is used.
    fs::remove(file);
    handler->ReadDuration();
    handler->ReadNativeTags();
    EXPECT_EQ(item->GetDuration(), Seconds(3));
    EXPECT_EQ(item->GetTitle(), "Shared");
    EXPECT_EQ(Artists(item), (std::vector<std::string>{"Band"}));
    // Ending the sharing drops the reading: the next step goes to the disk and fails there.
    reading->ShareOneReading(false);
    EXPECT_EQ(Failure([&] { handler->ReadDuration(); }),
              "Cannot open file \"" + file + "\". No such file or directory");
}

} // namespace
} // namespace ondavera::test
