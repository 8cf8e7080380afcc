/*
 * Checks the XML document classes from building and saving to loading, streaming and selecting
 * nodes, followed by the atomic file writer. Documents are built in code or parsed from text and
 * files, and the results are compared as serialized XML, node text or exact error messages. A
 * large part concerns input that must be refused: entities, unsupported encodings, files that are
 * not regular, and texts beyond the bounds in xml_limits.h. Those tests compute where the bound is
 * crossed, so a change to a limit or to the position counting shows up in the expected messages.
 * The helpers that return an error's text let failing and successful input share one comparison.
 */
#include "core/lists/xml.h"

#include "core/lists/atomic_file.h"
#include "core/lists/stream.h"
#include "core/lists/xml_limits.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace ondavera {
namespace {

namespace fs = std::filesystem;
using test::TTempDir;

// Reads in binary mode so that line ends and encoded bytes are compared exactly as stored.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Returns a fixed text when parsing succeeds, so a missing error shows up as an ordinary mismatch.
// An exception of another type is not caught and fails the test.
std::string ErrorOf(const std::string& text) {
    try {
        ParseXMLDocument(text);
    } catch (const EXMLError& e) {
        return e.what();
    }
    return "no error";
}

TEST(XmlTest, BuildsWithDetachedNodesAndRoundTripsThroughAFile) {
    TTempDir dir;
    Ref<IXMLDocument> doc = CreateXMLDoc();
    Ref<IXMLElement> list = doc->CreateElement("Playlist");
    Ref<IXMLElement> item = doc->CreateElement("PlaylistItem");
    // Filled before it is attached anywhere.
    item->SetAttribute("Class", "File");
    // The quotes in the text stay as they are, since only attribute values need them escaped; <, &
    // and > are escaped.
    AppendTextElement(item, "Title", "Caf\xC3\xA9 <&> \"q\"");
    list->AppendChild(item);
    doc->SetDocumentElement(list);
    EXPECT_EQ(item->GetXML(),
              "<PlaylistItem Class=\"File\"><Title>Caf\xC3\xA9 &lt;&amp;&gt; \"q\"</Title></PlaylistItem>");

    const std::string file = (dir.Path() / "list.xml").string();
    doc->Save(file, TOutputFormat::ofIndent);
    EXPECT_EQ(ReadFile(file), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                              "<Playlist>\n"
                              "  <PlaylistItem Class=\"File\">\n"
                              "    <Title>Caf\xC3\xA9 &lt;&amp;&gt; \"q\"</Title>\n"
                              "  </PlaylistItem>\n"
                              "</Playlist>\n");

    Ref<IXMLDocument> back = LoadXMLDocument(file);
    Ref<IXMLElement> root = back->GetDocumentElement();
    ASSERT_TRUE(root);
    EXPECT_EQ(root->GetNodeName(), "Playlist");
    // The file has a line break and spaces before this element, yet the first child is the element
    // itself.
    Ref<IXMLNode> first = root->GetFirstChild();
    ASSERT_TRUE(first);
    EXPECT_EQ(GetNodeAttribute(first, "Class"), "File");
    // A missing attribute reads as an empty string and is not an error.
    EXPECT_EQ(GetNodeAttribute(first, "Missing"), "");
    EXPECT_EQ(first->GetText(), "Caf\xC3\xA9 <&> \"q\"");
    // The indentation of the file is not read back as text nodes.
    EXPECT_EQ(root->GetChildNodes()->GetLength(), 1);
    EXPECT_FALSE(first->GetNextSibling());
    // One node, one object, however it is reached.
    EXPECT_TRUE(SameObject(first, root->GetChildNodes()->GetItem(0)));
    EXPECT_TRUE(SameObject(first->GetParentNode(), root));
    // The list has one node, so index 1 is the first one out of range.
    EXPECT_THROW(root->GetChildNodes()->GetItem(1), EListError);
}

// Items built in code are serialized by several threads at once (studios saving to one
// database) with no parse before them in the process: the library's setup must not race.
TEST(XmlTest, DocumentsBuiltAndSerializedByManyThreadsAtOnceBeforeAnyParse) {
    constexpr int Threads = 8;
    std::atomic<int> waiting{Threads};
    std::vector<std::string> out(Threads);
    std::vector<std::thread> threads;
    for (int k = 0; k < Threads; ++k) {
        threads.emplace_back([&, k] {
            // Each thread counts itself in and then spins until the count reaches 0. Without this,
            // the first thread could finish before the last one starts, and nothing would run at
            // the same time.
            waiting.fetch_sub(1);
            while (waiting.load() > 0) {
            }
            Ref<IXMLDocument> doc = CreateXMLDoc();
            Ref<IXMLElement> item = doc->CreateElement("PlaylistItem");
            AppendTextElement(item, "Title", "Caf\xC3\xA9 " + std::to_string(k));
            doc->SetDocumentElement(item);
            // Every thread writes its own slot of a vector sized beforehand, so no lock is needed;
            // the slots are read after the joins.
            out[static_cast<std::size_t>(k)] = item->GetXML();
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int k = 0; k < Threads; ++k) {
        EXPECT_EQ(out[static_cast<std::size_t>(k)],
                  "<PlaylistItem><Title>Caf\xC3\xA9 " + std::to_string(k) + "</Title></PlaylistItem>");
    }
}

TEST(XmlTest, NodesOutliveTheirDocumentReferenceAndCanMove) {
    // Declared outside the block so that both nodes are still held when the last named reference
    // to the document is gone.
    Ref<IXMLElement> orphan;
    Ref<IXMLElement> child;
    {
        Ref<IXMLDocument> doc = CreateXMLDoc();
        Ref<IXMLElement> root = doc->CreateElement("a");
        doc->SetDocumentElement(root);
        child = AppendTextElement(root, "b", "x");
        orphan = doc->CreateElement("never-attached");
        // The child is taken out of the tree but stays usable through its own reference.
        root->RemoveChild(child);
        EXPECT_FALSE(root->HasChildNodes());
    }
    // The nodes keep their document.
    EXPECT_EQ(child->GetXML(), "<b>x</b>");
    orphan->AppendChild(child);
    EXPECT_EQ(orphan->GetXML(), "<never-attached><b>x</b></never-attached>");
    // The child now sits inside orphan, so attaching orphan below it would make a cycle.
    EXPECT_THROW(child->AppendChild(orphan), EXMLError);

    Ref<IXMLDocument> other = CreateXMLDoc();
    // A node stays tied to the document that created it; another document refuses it instead of
    // adopting it.
    EXPECT_THROW(other->AppendChild(orphan), EXMLError);
}

TEST(XmlTest, TextChildrenStaySeparateAndSetTextReplacesChildren) {
    Ref<IXMLDocument> doc = CreateXMLDoc();
    Ref<IXMLElement> e = doc->CreateElement("e");
    // Two text nodes side by side must not be merged, or t1 and t2 would no longer name separate
    // nodes. Setting t2 to "c" below has to leave t1 at "a".
    Ref<IXMLNode> t1 = e->AppendChild(doc->CreateTextNode("a"));
    Ref<IXMLNode> t2 = e->AppendChild(doc->CreateTextNode("b"));
    EXPECT_EQ(e->GetText(), "ab");
    t2->SetNodeValue("c");
    EXPECT_EQ(t1->GetNodeValue() + t2->GetNodeValue(), "ac");
    e->SetText("z");
    EXPECT_EQ(e->GetXML(), "<e>z</e>");
    EXPECT_EQ(e->GetText(), "z");
    EXPECT_EQ(e->GetFirstChild()->GetText(), "z");
    // A lone text or CDATA child is the text; deeper text is joined.
    Ref<IXMLElement> r = ParseXMLDocument("<r><c><![CDATA[<raw>]]></c><n><d>x</d>y</n><m><d>x</d></m></r>")
                             ->GetDocumentElement();
    EXPECT_EQ(FindChildElement(r, "c")->GetText(), "<raw>");
    EXPECT_EQ(FindChildElement(r, "n")->GetText(), "xy");
    EXPECT_EQ(FindChildElement(r, "m")->GetText(), "x");
    // The replaced children are detached, not freed.
    EXPECT_FALSE(t1->GetParentNode());
    // An empty text leaves no child behind, so the element is written in its short form.
    e->SetText("");
    EXPECT_EQ(e->GetXML(), "<e/>");
}

TEST(XmlTest, TextXMLCannotHoldStillSavesALoadableFile) {
    // Control characters and bytes that are not UTF-8 (from a file tag, say) would make the
    // whole saved file unreadable.
    Ref<IXMLDocument> doc = CreateXMLDoc();
    Ref<IXMLElement> root = doc->CreateElement("r");
    doc->SetDocumentElement(root);
    // Control character 1 is dropped from the value, but the tab is allowed in XML and has to
    // survive.
    root->SetAttribute("a", "x\x01y\tz");
    // The literals are split because a hex escape would otherwise swallow a following b or d as
    // another digit. U+FFFF and U+FFFE are not XML characters and disappear.
    AppendTextElement(root, "t", "a\x1F" "b\r\nc\xEF\xBF\xBF" "d\xEF\xBF\xBE" "e\xEF\xBF\xBD");
    AppendTextElement(root, "old", "caf\xE9");
    Ref<IXMLNode> text = root->AppendChild(doc->CreateTextNode("\x02"));
    // Setting the value of an existing node filters it just as creating the node does.
    text->SetNodeValue("v\x0B");

    // A parser turns a raw CR LF into LF and a raw tab in an attribute into a space. Both coming
    // back unchanged shows that they were saved as character references.
    Ref<IXMLDocument> back = ParseXMLDocument(doc->SaveToString(TOutputFormat::ofIndent));
    Ref<IXMLElement> r = back->GetDocumentElement();
    EXPECT_EQ(r->GetAttribute("a"), "xy\tz");
    // U+FFFD, the replacement character, is a character like any other.
    EXPECT_EQ(FindChildElement(r, "t")->GetText(), "ab\r\ncde\xEF\xBF\xBD");
    // Text that is not UTF-8 is taken as the old 8-bit code page.
    EXPECT_EQ(FindChildElement(r, "old")->GetText(), "caf\xC3\xA9");
    EXPECT_EQ(r->GetLastChild()->GetNodeValue(), "v");
}

TEST(XmlTest, ParseErrorsGiveCodeLineAndPosition) {
    struct Case {
        const char* text;
        const char* error;
    };
    // Lines and positions count from 1, and the position lies just behind the offending piece. In
    // the first case the second line has 9 characters, so the mismatch found at its end is
    // reported at position 10.
    const Case cases[] = {
        {"<a>\n  <b></c>\n</a>",
         "XML Error 76, Line 2, Position 10: Opening and ending tag mismatch: b line 2 and c"},
        {"", "XML Error 4, Line 1, Position 1: Document is empty"},
        {"<a x='1' x='2'/>", "XML Error 42, Line 1, Position 15: Attribute x redefined"},
        {"<a>\n<b>&bogus;</b></a>", "XML Error 26, Line 2, Position 11: Entity 'bogus' not defined"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ErrorOf(c.text), c.error) << c.text;
    }

    Ref<IXMLDocument> doc = CreateXMLDoc();
    ASSERT_TRUE(doc->LoadXML("<ok/>"));
    EXPECT_FALSE(doc->LoadXML("<a>\n  <b></c>\n</a>"));
    Ref<IXMLParseError> error = doc->GetParseError();
    EXPECT_EQ(error->GetErrorCode(), 76);
    EXPECT_EQ(error->GetLine(), 2);
    EXPECT_EQ(error->GetLinePos(), 10);
    // The source text is the whole offending line without its line break.
    EXPECT_EQ(error->GetSrcText(), "  <b></c>");
    // A failed load leaves the content as it was.
    EXPECT_EQ(doc->GetDocumentElement()->GetNodeName(), "ok");
}

TEST(XmlTest, LoadXMLDocumentRaisesForEmptyAndBrokenFiles) {
    TTempDir dir;
    const std::string empty = (dir.Path() / "empty.xml").string();
    WriteFile(empty, "");
    // The inner block checks the message and rethrows, so that EXPECT_THROW still sees the
    // exception and its type. The message ends with the file name, which the same error from a
    // text in memory lacks.
    EXPECT_THROW(
        {
            try {
                LoadXMLDocument(empty);
            } catch (const EXMLError& e) {
                EXPECT_EQ(std::string(e.what()),
                          "XML Error 4, Line 1, Position 1: Document is empty (in \"" + empty + "\")");
                throw;
            }
        },
        EXMLError);
    EXPECT_THROW(LoadXMLDocument((dir.Path() / "missing.xml").string()), EXMLError);
}

TEST(XmlTest, ReadsOldEncodings) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // Byte 0x80 tells the encodings apart: in windows-1252 it is the euro sign, U+20AC. The
    // undeclared texts must decode it the same way, while valid UTF-8 without a declaration is
    // left alone.
    const Case cases[] = {
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9</a>", "\xC3\xA9"},
        {"<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>\x80</a>", "\xE2\x82\xAC"},
        // No declaration and not UTF-8: the old 8-bit code page.
        {"<a>\x80\xE9</a>", "\xE2\x82\xAC\xC3\xA9"},
        {"<?xml version=\"1.0\"?><a>\x93q\x94</a>", "\xE2\x80\x9Cq\xE2\x80\x9D"},
        {"<a>\xC3\xA9</a>", "\xC3\xA9"},
        // A byte order mark is read past, not kept in the text.
        {"\xEF\xBB\xBF<a>\xC3\xA9</a>", "\xC3\xA9"},
        {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>x</a>", "x"},
    };
    for (const Case& c : cases) {
        Ref<IXMLDocument> doc = ParseXMLDocument(c.text);
        EXPECT_EQ(doc->GetDocumentElement()->GetText(), c.expected) << c.text;
        // Saved as UTF-8 whatever it was read as.
        EXPECT_NE(doc->SaveToString(TOutputFormat::ofNone).find("encoding=\"UTF-8\""), std::string::npos);
    }
}

TEST(XmlTest, EntitiesAreRefusedNeverDroppedAndNoOtherFileIsRead) {
    TTempDir dir;
    // The word stored in this file and in the DTD would turn up in a parsed text if either were
    // read.
    const fs::path secret = dir.Path() / "secret.txt";
    WriteFile(secret, "SECRET");
    const fs::path dtd = dir.Path() / "list.dtd";
    WriteFile(dtd, "<!ENTITY x \"SECRET\">");

    std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY l0 \"lol\">";
    // Each level names the one below ten times, so l7 would expand to ten million copies of "lol",
    // about 30 million characters from a very short text.
    for (int i = 1; i < 8; ++i) {
        laughs += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) {
            laughs += "&l" + std::to_string(i - 1) + ";";
        }
        laughs += "\">";
    }
    laughs += "]><a>&l7;</a>";

    struct Case {
        std::string text;
        std::string error;
    };
    // The refusal points at the bracket that opens the subset. With the 21-character declaration
    // and the 13 characters of "<!DOCTYPE a [" that is position 34; without the declaration it is
    // 13.
    const std::string subset = "Documents with an internal DTD subset are not read";
    const Case cases[] = {
        {"<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY x SYSTEM \"file://" + secret.string() +
             "\">]><a>[&x;]</a>",
         "XML Error 111, Line 1, Position 34: " + subset},
        {laughs, "XML Error 111, Line 1, Position 34: " + subset},
        {"<!DOCTYPE a [<!ENTITY e \"text\">]>\n<a>[&e;]</a>",
         "XML Error 111, Line 1, Position 13: " + subset},
        // An external DTD is never read, so its entities are unknown: libxml2 alone would
        // only warn and drop the text.
        {"<!DOCTYPE a SYSTEM \"" + dtd.string() + "\">\n<a>[&x;]</a>",
         "XML Error 26, Line 2, Position 8: Entity 'x' not defined"},
        {"<!DOCTYPE a SYSTEM \"" + dtd.string() + "\">\n<a\n b='[&x;]'/>",
         "XML Error 26, Line 3, Position 9: Entity 'x' not defined"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ErrorOf(c.text), c.error) << c.text;
    }
    // A document type without a subset is fine, and so are the predefined entities.
    Ref<IXMLDocument> doc =
        ParseXMLDocument("<!DOCTYPE a SYSTEM \"" + dtd.string() + "\"><a b='&lt;&#65;'>&amp;&gt;&apos;</a>");
    // Predefined entities and character references need no DTD, so they are decoded even though a
    // document type is present.
    EXPECT_EQ(doc->GetDocumentElement()->GetText(), "&>'");
    EXPECT_EQ(doc->GetDocumentElement()->GetAttribute("b"), "<A");
    // The document type is accepted on reading but not written back.
    EXPECT_EQ(doc->SaveToString(TOutputFormat::ofNone).find("DOCTYPE"), std::string::npos);
}

// A text of `count` attributes on one element.
std::string ManyAttributes(std::int64_t count) {
    std::string text = "<a";
    for (std::int64_t i = 0; i < count; ++i) {
        // The numbered names keep the attributes distinct, since a repeated one is an error of its
        // own and would hide the count.
        text += " a" + std::to_string(i) + "=\"\"";
    }
    return text + "/>";
}

// Texts past the document-wide counts, each built to its bound: each is a few megabytes that the
// sanitizers make slow, so each bound has a test of its own.
// `count` empty elements under the root.
std::string ManyElements(std::int64_t count) {
    std::string text = "<r>";
    // Four bytes per element plus seven for the root tags, so the text is built without
    // reallocating.
    text.reserve(static_cast<std::size_t>(count) * 4 + 8);
    for (std::int64_t i = 0; i < count; ++i) {
        text += "<a/>";
    }
    text += "</r>";
    return text;
}

TEST(XmlTest, ElementsBeyondTheBoundAreRefused) {
    // The root counts too, which makes this one element too many. The last child starts after
    // "<r>" and 999,999 children of 4 bytes, at offset 3,999,999 or position 4,000,000.
    EXPECT_EQ(ErrorOf(ManyElements(MaxXMLElements)),
              "XML Error 111, Line 1, Position 4000000: More than 1000000 elements");
}

TEST(XmlTest, ElementsUpToTheBoundPassTheCheck) {
    // The check alone: parsing a million elements takes seconds under a sanitizer and adds
    // nothing to where the bound lies.
    EXPECT_EQ(CheckXMLLimits(ManyElements(MaxXMLElements - 1)).has_value(), false);
    // Offsets count from 0 while the positions in error messages count from 1, hence one less than
    // in the test above.
    const auto beyond = CheckXMLLimits(ManyElements(MaxXMLElements));
    ASSERT_TRUE(beyond.has_value());
    EXPECT_EQ(beyond->offset, 3'999'999u); // the '<' of the element past the bound
}

TEST(XmlTest, CommentsBeyondTheBoundAreRefused) {
    // Comments and processing instructions alternate to fill the count exactly, and one CDATA
    // section goes over it, which shows that the three kinds share one count. Half a million pairs
    // of 7 and 5 bytes after "<r>" put that section at position 6,000,004.
    std::string comments = "<r>";
    for (std::int64_t i = 0; i < MaxXMLElements; ++i) {
        comments += i % 2 ? "<!---->" : "<?p?>";
    }
    comments += "<![CDATA[]]></r>";
    EXPECT_EQ(ErrorOf(comments), "XML Error 111, Line 1, Position 6000004: More than 1000000 comments, CDATA "
                                 "sections and processing instructions");
}

TEST(XmlTest, AttributesBeyondTheDocumentBoundAreRefused) {
    // Every element is filled to its own bound, so only the document-wide count can be exceeded,
    // by the single attribute of the last element.
    const std::string element = ManyAttributes(MaxXMLAttributesPerElement);
    const std::int64_t elements = MaxXMLAttributes / MaxXMLAttributesPerElement;
    std::string allAttributes = "<r>\n";
    allAttributes.reserve(element.size() * static_cast<std::size_t>(elements) + 32);
    for (std::int64_t i = 0; i < elements; ++i) {
        allAttributes += element;
    }
    allAttributes += "<b x=''/></r>";
    EXPECT_EQ(ErrorOf(allAttributes), "XML Error 111, Line 2, Position 15788001: More than 2000000 attributes");
}

TEST(XmlTest, TextFarBeyondAnyRealFileIsRefusedBeforeParsing) {
    // Beyond the bounds: each of these takes the parser minutes or gigabytes.
    std::string deep;
    // The <= gives 257 open tags. The last one starts after 256 tags of 3 bytes, at position 769.
    for (std::int64_t i = 0; i <= MaxXMLDepth; ++i) {
        deep += "<d>";
    }
    std::string namespaces = "<r";
    for (std::int64_t i = 0; i <= MaxXMLNamespaceDeclarations; ++i) {
        namespaces += " xmlns:n" + std::to_string(i) + "='u" + std::to_string(i) + "'";
    }
    namespaces += "/>";

    struct Case {
        std::string text;
        std::string error;
    };
    // The second case cuts "<a " from the generated text and puts its own start in front, so x and
    // the 1,000 generated attributes make 1,001. A check that ended the tag at the quoted '>'
    // would miss them.
    const Case cases[] = {
        {"<r>\n" + ManyAttributes(200'000) + "</r>",
         "XML Error 111, Line 2, Position 1: Element \"a\" has more than 1000 attributes"},
        // A '>' in a value does not end the tag.
        {"<a x='>' " + ManyAttributes(MaxXMLAttributesPerElement).substr(3),
         "XML Error 111, Line 1, Position 1: Element \"a\" has more than 1000 attributes"},
        {deep, "XML Error 111, Line 1, Position 769: Elements nested deeper than 256"},
        {namespaces, "XML Error 111, Line 1, Position 1: More than 256 namespace declarations"},
        // libxml2 would decode these by itself, out of the bounds' sight.
        {std::string("\0\0\0<\0\0\0a\0\0\0/\0\0\0>", 16),
         "XML Error 32, Line 1, Position 1: Unsupported encoding"},
        {"\xEF\xBB\xBF\x4C\x6F\xA7\x94", "XML Error 32, Line 1, Position 1: Unsupported encoding"},
        {std::string("\xFF\xFE\0\0\0\0\0\0<\0", 10),
         "XML Error 32, Line 1, Position 1: Unsupported encoding"},
    };
    for (const Case& c : cases) {
        // Only the start of the text is printed on failure, since some of these run to megabytes.
        EXPECT_EQ(ErrorOf(c.text), c.error) << c.text.substr(0, 80);
    }

    // Up to the bounds, and with '=' in text, everything loads.
    Ref<IXMLDocument> doc = ParseXMLDocument("<r>" + ManyAttributes(MaxXMLAttributesPerElement) + "<t>" +
                                             std::string(5000, '=') + "</t></r>");
    // The element with exactly 1,000 attributes was accepted, and the 5,000 equals signs in the
    // text beside it were not taken for attributes.
    EXPECT_EQ(doc->GetDocumentElement()->GetFirstChild()->GetNextSibling()->GetText().size(), 5000u);

    // The bounds hold for the text as decoded: the same element in UTF-16, from a file
    // whose name the error carries.
    TTempDir dir;
    const fs::path file = dir.Path() / "wide list.xml";
    // FF FE is the byte order mark of little-endian UTF-16. Each ASCII character then follows as
    // its own byte and a zero.
    std::string wide = "\xFF\xFE";
    for (char c : "<r>\n" + ManyAttributes(1001) + "</r>") {
        wide += c;
        wide += '\0';
    }
    WriteFile(file, wide);
    try {
        LoadXMLDocument(file.string());
        // Reached only when no exception came, which would otherwise let the test pass without
        // checking the message.
        ADD_FAILURE() << "loaded";
    } catch (const EXMLError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "XML Error 111, Line 2, Position 1: Element \"a\" has more than 1000 "
                  "attributes (in \"" +
                      file.string() + "\")");
    }
}

TEST(XmlTest, OnlyRegularFilesWithinTheCapAreRead) {
    TTempDir dir;
    const fs::path large = dir.Path() / "large.xml";
    WriteFile(large, "<a/>");
    // Extends the file with zero bytes to one byte past the cap. The content before them is valid
    // XML, so only the size can be the reason for the refusal.
    fs::resize_file(large, MaxXMLBytes + 1);
    const fs::path fifo = dir.Path() / "pipe.xml";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path zero = dir.Path() / "zero.xml";
    // The link is followed before the file type is judged. Reading this device would never reach
    // an end.
    fs::create_symlink("/dev/zero", zero);

    struct Case {
        fs::path path;
        std::string reason;
    };
    const Case cases[] = {
        {large, "The file is larger than 67108864 bytes"},
        {fifo, "Not a regular file"}, // with no writer: must not block
        {zero, "Not a regular file"},
        {dir.Path(), "Not a regular file"},
    };
    for (const Case& c : cases) {
        try {
            LoadXMLDocument(c.path.string());
            ADD_FAILURE() << c.path;
        } catch (const EXMLError& e) {
            // Line and position are 0 because the file is refused before there is any text to
            // point into.
            EXPECT_EQ(std::string(e.what()), "XML Error 1549, Line 0, Position 0: Cannot open file \"" +
                                                 c.path.string() + "\". " + c.reason);
        }
    }
    // A text in memory has the same bound.
    Ref<IXMLDocument> doc = CreateXMLDoc();
    // One byte over the bound, and all blanks: without the size check this would give a different
    // error. No source line is kept for it.
    EXPECT_FALSE(doc->LoadXML(std::string(static_cast<std::size_t>(MaxXMLBytes) + 1, ' ')));
    EXPECT_EQ(doc->GetParseError()->GetReason(), "The text is larger than 67108864 bytes");
    EXPECT_EQ(doc->GetParseError()->GetSrcText(), "");
}

TEST(XmlTest, CommentsAndBlankTextAreSkippedWhenLoading) {
    const std::string text = "<a>\n  <!-- note -->\n  <b> x </b>\n  <c>  </c>\n</a>";
    Ref<IXMLDocument> doc = ParseXMLDocument(text);
    Ref<IXMLElement> a = doc->GetDocumentElement();
    // The blanks around "x" stay because that text is not blank as a whole. The text of c consists
    // of blanks alone and goes, leaving an empty element.
    EXPECT_EQ(a->GetXML(), "<a><b> x </b><c/></a>");

    Ref<IXMLDocument> kept = CreateXMLDoc();
    kept->SetPreserveWhiteSpace(true);
    ASSERT_TRUE(kept->LoadXML(text));
    // Preserving white space does not bring the comment back. The blank texts before and after it
    // both remain, hence the line holding only two spaces.
    EXPECT_EQ(kept->GetDocumentElement()->GetXML(), "<a>\n  \n  <b> x </b>\n  <c>  </c>\n</a>");
}

// What a streamed read hands over, or the error it raises.
std::string StreamedChildren(const std::string& file) {
    // Collects each child as XML with a separator, so that nodes which were split or merged
    // differently give a different text. After a failure only the message is returned, without the
    // children gathered so far.
    std::string out;
    try {
        ReadXMLDocumentChildren(file, [&](const Ref<IXMLElement>& root, const Ref<IXMLNode>& child) {
            // Those handed over before are gone from the root.
            EXPECT_EQ(root->GetFirstChild()->GetXML(), child->GetXML());
            out += child->GetXML() + "|";
        });
    } catch (const EOndavera& e) {
        return e.what();
    }
    return out;
}

// The same from the whole document.
std::string WholeChildren(const std::string& file) {
    // The reference result: loads everything first and then follows the siblings, using the same
    // separator and the same treatment of errors.
    std::string out;
    try {
        Ref<IXMLDocument> doc = LoadXMLDocument(file);
        for (Ref<IXMLNode> c = doc->GetDocumentElement()->GetFirstChild(); c; c = c->GetNextSibling()) {
            out += c->GetXML() + "|";
        }
    } catch (const EOndavera& e) {
        return e.what();
    }
    return out;
}

TEST(XmlTest, StreamedChildrenAreThoseOfTheWholeDocument) {
    TTempDir dir;
    std::string many = "<list>\n";
    // 6,000 items of about 75 bytes make roughly 450 KB. Each holds a comment as well, which has
    // to vanish from both results.
    for (int i = 0; i < 6000; ++i) {
        // Long enough that children cross the parser's slices.
        many += "  <i n=\"" + std::to_string(i) + "\"><t>" + std::string(40, 'x') + "</t><!-- c --></i>\n";
    }
    many += "</list>\n";
    // The final case cuts 20 bytes off the long list, which ends inside the comment of its last
    // item. Thousands of children have been handed over by then, and the error must still equal
    // that of the whole document.
    const std::string cases[] = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>\n  <b x=\"1\">t</b>\n  <!-- gone -->\n  <c/>\n</a>\n",
        "<a>text before<b/>between<c/>after</a>",
        "<a><b/><?pi data?><![CDATA[<raw>]]></a>",
        "<a/>",
        "<a></a>",
        "<a><b>&lt;&amp;&#65;</b></a>",
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a><b>\xE9</b></a>",
        "<a><b>\x80\xE9</b></a>",
        "\xEF\xBB\xBF<a><b>\xC3\xA9</b></a>",
        std::string("\xFF\xFE<\0a\0>\0<\0b\0/\0>\0<\0/\0a\0>\0", 20),
        // Failures: the streamed read raises what the whole document raises.
        "",
        "<?xml version=\"1.0\"?>",
        "<a><b/><c></a>",
        "<a><b/></a><a/>",
        "<a><b/><c>&undefined;</c></a>",
        "<!DOCTYPE a [<!ENTITY e \"x\">]><a/>",
        many,
        many.substr(0, many.size() - 20),
    };
    int n = 0;
    for (const std::string& text : cases) {
        const std::string file = (dir.Path() / ("case" + std::to_string(n++) + ".xml")).string();
        WriteFile(file, text);
        // Both functions read the same file because error messages can contain its name.
        EXPECT_EQ(StreamedChildren(file), WholeChildren(file)) << text.substr(0, 200);
    }
    EXPECT_EQ(StreamedChildren((dir.Path() / "missing.xml").string()),
              WholeChildren((dir.Path() / "missing.xml").string()));
}

TEST(XmlTest, AStreamedReadStopsAtTheReadersFailureAndKeepsHeldNodes) {
    TTempDir dir;
    const std::string file = (dir.Path() / "list.xml").string();
    WriteFile(file, "<a><b n='1'><c>one</c></b><b n='2'/><b n='3'/></a>");
    Ref<IXMLNode> held;
    std::vector<std::string> seen;
    EXPECT_THROW(ReadXMLDocumentChildren(file,
                                         [&](const Ref<IXMLElement>&, const Ref<IXMLNode>& child) {
                                             seen.push_back(GetNodeAttribute(child, "n"));
                                             if (!held) {
                                                 // Keeps a grandchild of the root beyond the
                                                 // callback, while its parent is no longer kept by
                                                 // the reader.
                                                 held = child->GetFirstChild();
                                             }
                                             if (seen.size() == 2) {
                                                 // An exception from the callback must end the read
                                                 // and reach the caller unchanged, so the third
                                                 // element is never seen.
                                                 throw EOndavera("stop");
                                             }
                                         }),
                 EOndavera);
    EXPECT_EQ(seen, (std::vector<std::string>{"1", "2"}));
    // A node kept past its turn is still whole.
    EXPECT_EQ(held->GetXML(), "<c>one</c>");
    // The kept node still knows its parent, so the part of the tree around it is alive too.
    EXPECT_EQ(held->GetParentNode()->GetNodeName(), "b");
}

TEST(XmlTest, SelectsNodesByPath) {
    Ref<IXMLDocument> doc = ParseXMLDocument("<r><i n='1'><t>a</t></i><i n='2'><t>b</t></i><j/></r>");
    Ref<IXMLElement> r = doc->GetDocumentElement();
    Ref<IXMLNodeList> items = r->SelectNodes("i");
    ASSERT_EQ(items->GetLength(), 2);
    EXPECT_EQ(GetNodeAttribute(items->GetItem(1), "n"), "2");
    // Paths are relative to the node they are called on, and conditions on attributes work in the
    // middle of a path.
    EXPECT_EQ(r->SelectSingleNode("i[@n='2']/t")->GetText(), "b");
    EXPECT_EQ(doc->SelectNodes("//t")->GetLength(), 2);
    // Finding nothing gives an empty reference, whereas a malformed path such as the next one
    // throws.
    EXPECT_FALSE(r->SelectSingleNode("missing"));
    EXPECT_THROW(r->SelectNodes("i[@n="), EXMLError);
    EXPECT_TRUE(r->HasChildNodes());
    EXPECT_FALSE(r->SelectSingleNode("j")->HasChildNodes());
    // Nodes taken from a result list keep their place in the document: two steps from the first
    // item pass the second and reach j.
    EXPECT_EQ(items->GetItem(0)->GetNextSibling()->GetNextSibling()->GetNodeName(), "j");
}

TEST(XmlTest, BinaryTextRoundTrips) {
    // A megabyte that is mostly zeros, with every seventh byte set to the low byte of i * 31, so
    // the text carries many different values over a long stretch.
    std::string big(1 << 20, '\0');
    for (std::size_t i = 0; i < big.size(); i += 7) {
        big[i] = static_cast<char>(i * 31);
    }
    // The sizes 0, 3, 2 and 1,048,576 leave remainders 0, 0, 2 and 1 when divided by three, so
    // every kind of base64 padding is written and read back.
    for (const std::string& bytes : {std::string(), std::string("\0a\xFF", 3), std::string("ab"), big}) {
        Ref<IXMLDocument> doc = CreateXMLDoc();
        Ref<IXMLElement> root = doc->CreateElement("r");
        TMemoryStream in(bytes);
        in.Seek(0, TSeekOrigin::soEnd); // written from the start whatever the position
        Ref<IXMLNode> node = SetNodeTextBinary(root, "Picture", in);
        EXPECT_EQ(node->GetNodeName(), "Picture");
        // A second write replaces the text of the same element.
        SetNodeTextBinary(root, "Picture", in);
        EXPECT_EQ(root->GetChildNodes()->GetLength(), 1);

        // Going through the parser shows that the encoded text needs no escaping and survives a
        // load.
        Ref<IXMLDocument> back = ParseXMLDocument(root->GetXML());
        TMemoryStream out;
        ASSERT_TRUE(GetNodeTextBinary(back->GetDocumentElement(), "Picture", out));
        EXPECT_TRUE(out.Bytes() == bytes) << bytes.size();
    }

    // Blanks and line breaks around the data are ignored. The other two are refused: * is no
    // base64 character, and five characters do not make whole groups of four.
    Ref<IXMLDocument> doc = ParseXMLDocument("<r><p> YWJj\n </p><bad>YW*j</bad><odd>YWJjZ</odd></r>");
    TMemoryStream out;
    EXPECT_TRUE(GetNodeTextBinary(doc->GetDocumentElement(), "p", out));
    EXPECT_EQ(out.Bytes(), "abc");
    EXPECT_FALSE(GetNodeTextBinary(doc->GetDocumentElement(), "bad", out));
    EXPECT_FALSE(GetNodeTextBinary(doc->GetDocumentElement(), "odd", out));
    EXPECT_FALSE(GetNodeTextBinary(doc->GetDocumentElement(), "missing", out));
    // The stream still holds the last good result, so a failed read must not clear or partly
    // overwrite it.
    EXPECT_EQ(out.Bytes(), "abc");
}

TEST(AtomicFileTest, ReplacesKeepingModeAndLeavesNoTemporaryFile) {
    TTempDir dir;
    const fs::path file = dir.Path() / "settings.ini";
    WriteFileAtomically(file.string(), "one", 0600);
    EXPECT_EQ(ReadFile(file), "one");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask removes the file type bits that stat returns along with the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    // No mode is passed this time, so the permissions of the file being replaced have to carry
    // over: 0640, not the 0600 it was created with.
    WriteFileAtomically(file.string(), "two");
    EXPECT_EQ(ReadFile(file), "two");
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.Path())) {
        ++entries;
    }
    // Just the file itself: a leftover temporary file in the same folder would raise the count.
    EXPECT_EQ(entries, 1);

    // The folder "no" does not exist and is not created on the way, so the write fails.
    EXPECT_THROW(WriteFileAtomically((dir.Path() / "no" / "such.xml").string(), "x"), EOndavera);
    // A folder in the way: the rename fails and the temporary file goes.
    fs::create_directory(dir.Path() / "taken");
    fs::create_directory(dir.Path() / "taken" / "inner");
    EXPECT_THROW(WriteFileAtomically((dir.Path() / "taken").string(), "x"), EOndavera);
    EXPECT_TRUE(fs::is_directory(dir.Path() / "taken"));
    entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.Path())) {
        ++entries;
    }
    // settings.ini and the folder "taken" remain; a third entry would be the temporary file of the
    // failed write.
    EXPECT_EQ(entries, 2);
}

} // namespace
} // namespace ondavera
