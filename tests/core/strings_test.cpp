#include "core/lists/strings.h"

#include "core/lists/stream.h"
#include "core/lists/xml.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace ondavera {
namespace {

TEST(StringListTest, NameValueLines) {
    TStringList list;
    list.SetText("Key=a\r\nplain\nOther=b=c\r\n");
    ASSERT_EQ(list.GetCount(), 3);
    EXPECT_EQ(list.GetName(1), "");
    EXPECT_EQ(list.GetValueFromIndex(1), "");
    EXPECT_EQ(list.GetValue("other"), "b=c");
    EXPECT_EQ(list.GetValue("missing"), "");
    EXPECT_EQ(list.IndexOf("PLAIN"), 1);
    EXPECT_EQ(list.IndexOfName("KEY"), 0);

    // Another case of the name replaces the value and keeps the line's name.
    list.SetValue("key", "x");
    EXPECT_EQ(list.GetItem(0), "Key=x");
    list.SetValue("New", "1");
    EXPECT_EQ(list.GetItem(3), "New=1");
    list.SetValue("Key", "");
    EXPECT_EQ(list.GetText(), "plain\r\nOther=b=c\r\nNew=1\r\n");
    list.SetValue("Absent", "");
    EXPECT_EQ(list.GetCount(), 3);
}

TEST(StringListTest, TextSplitsAtEveryLineEnd) {
    struct Case {
        const char* text;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
        {"a\n\nb\n", {"a", "", "b"}},
        {"\r\n", {""}},
        {"a\n\r", {"a", ""}},
    };
    for (const Case& c : cases) {
        TStringList list;
        list.SetText(c.text);
        std::vector<std::string> lines;
        for (int i = 0; i < list.GetCount(); ++i) {
            lines.push_back(list.GetItem(i));
        }
        EXPECT_EQ(lines, c.lines) << c.text;
    }
}

TEST(StringListTest, SortedListsIgnoreLinesAlreadyThere) {
    TStringList list;
    list.AddObject("beta", 2);
    list.AddObject("Alpha", 1);
    list.SetSorted(true);
    EXPECT_EQ(list.GetText(), "Alpha\r\nbeta\r\n");
    EXPECT_EQ(list.Add("ALPHA"), 0);
    EXPECT_EQ(list.Add("gamma"), 2);
    EXPECT_EQ(list.Add("a"), 0);
    EXPECT_EQ(list.GetText(), "a\r\nAlpha\r\nbeta\r\ngamma\r\n");
    EXPECT_EQ(list.GetData(2), 2u);
    EXPECT_EQ(list.IndexOf("GAMMA"), 3);
    EXPECT_THROW(list.Insert(0, "x"), EListError);
    EXPECT_THROW(list.GetItem(4), EListError);
    EXPECT_THROW(list.Delete(-1), EListError);
}

TEST(StringListTest, UpdateModeEventsFireOncePerOutermostUpdate) {
    TStringListEx list;
    std::vector<std::string> events;
    list.OnBeginUpdate = [&](TStringListEx&) { events.push_back("begin"); };
    list.OnEndUpdate = [&](TStringListEx&) { events.push_back("end"); };
    list.BeginUpdate();
    list.SetText("a\nb"); // nests
    list.EndUpdate();
    EXPECT_EQ(events, (std::vector<std::string>{"begin", "end"}));

    // Through an adapter: one update mode per operation.
    events.clear();
    Ref<IStrings> wrapper = TStringsAdapter::CreateWrapper(list);
    wrapper->Add("c");
    EXPECT_EQ(wrapper->GetCount(), 3);
    EXPECT_EQ(events, (std::vector<std::string>{"begin", "end"}));
}

TEST(StringsAdapterTest, WrapperCloneAndSorting) {
    TStringList owned;
    owned.SetText("b\na");
    Ref<IStrings> wrapper = TStringsAdapter::CreateWrapper(owned);
    // A wrapped list stays in its owner's order.
    wrapper->SetSorted(true);
    EXPECT_FALSE(wrapper->GetSorted());
    EXPECT_EQ(owned.GetText(), "b\r\na\r\n");

    Ref<IStrings> clone = wrapper->Clone();
    clone->Add("c");
    clone->SetValue("k", "v");
    EXPECT_EQ(owned.GetCount(), 2);
    EXPECT_EQ(clone->GetText(), "b\r\na\r\nc\r\nk=v\r\n");
    clone->SetSorted(true);
    EXPECT_TRUE(clone->GetSorted());
    EXPECT_EQ(clone->GetText(), "a\r\nb\r\nc\r\nk=v\r\n");

    Ref<IStrings> copy = TStringsAdapter::Create();
    copy->AddObject("x", 7);
    copy->AddStrings(wrapper);
    EXPECT_EQ(copy->GetText(), "x\r\nb\r\na\r\n");
    EXPECT_EQ(copy->GetData(0), 7u);
    copy->Assign(clone);
    EXPECT_EQ(copy->GetText(), clone->GetText());
    // Assigning a list to itself keeps its lines.
    copy->Assign(copy);
    EXPECT_EQ(copy->GetCount(), 4);
    copy->AddStrings(copy);
    EXPECT_EQ(copy->GetCount(), 8);
}

TEST(StringsAdapterTest, SharedLockGuardsTheWrappedList) {
    TStringList list;
    Ref<IMutex> lock = MakeRef<TMutex>(TLockRank::Dispatcher);
    Ref<IStrings> a = TStringsAdapter::CreateWrapper(list, lock);
    Ref<IStrings> b = TStringsAdapter::CreateWrapper(list, lock);
    std::thread t1([&] {
        for (int i = 0; i < 2000; ++i) {
            a->Add("a");
        }
    });
    std::thread t2([&] {
        for (int i = 0; i < 2000; ++i) {
            b->Add("b");
        }
    });
    t1.join();
    t2.join();
    EXPECT_EQ(list.GetCount(), 4000);
    // A caller holds the lock across several operations.
    EXPECT_TRUE(a->BeginWrite());
    a->Clear();
    EXPECT_EQ(b->GetCount(), 0);
    a->EndWrite();
}

TEST(UserDataStringListTest, XmlFormRoundTrips) {
    TUserDataStringList list;
    list.SetText("a=1\nplain\nb=");
    Ref<IXMLDocument> doc = CreateXMLDoc();
    Ref<IXMLElement> element = list.SaveAsXML(doc);
    EXPECT_FALSE(element->GetParentNode());
    EXPECT_EQ(element->GetXML(), "<Attributes><Item><Name>a</Name><Value>1</Value></Item>"
                                 "<Item><Name>b</Name><Value/></Item></Attributes>");

    TUserDataStringList back;
    back.Add("stale=1");
    back.LoadFromXML(element);
    EXPECT_EQ(back.GetText(), "a=1\r\nb=\r\n");

    // Items without a name (or with an empty one) add nothing; the last Name and Value count;
    // other elements are ignored.
    Ref<IXMLDocument> odd =
        ParseXMLDocument("<Attributes><Item><Value>x</Value></Item>"
                         "<Item><Name></Name><Value>y</Value></Item>"
                         "<Item><Name>n1</Name><Name>n2</Name><Value>v1</Value><Value>v2</Value></Item>"
                         "<item><Name>lower</Name><Value>z</Value></item>"
                         "<Item><Name>noValue</Name></Item></Attributes>");
    back.LoadFromXML(odd->GetDocumentElement());
    EXPECT_EQ(back.GetText(), "n2=v2\r\n");
}

// Counts deletions, for the ownership checks.
class TCountingStream final : public TStream {
public:
    explicit TCountingStream(int& deleted) : deleted_(deleted) {}
    ~TCountingStream() override { ++deleted_; }
    std::int32_t Read(void* buffer, std::int32_t count) override { return inner_.Read(buffer, count); }
    std::int32_t Write(const void* buffer, std::int32_t count) override {
        return inner_.Write(buffer, count);
    }
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
        return inner_.Seek(offset, origin);
    }
    std::int64_t GetSize() override { return inner_.GetSize(); }

private:
    int& deleted_;
    TMemoryStream inner_{"hello"};
};

TEST(StreamAdapterTest, ReadsSeeksAndFreesOnlyAnOwnedStream) {
    int deleted = 0;
    {
        Ref<IOndaveraStream> owned =
            MakeRef<TOndaveraStreamAdapter>(std::make_unique<TCountingStream>(deleted));
        EXPECT_EQ(owned->GetSize(), 5);
        EXPECT_EQ(owned->Seek(-2, TSeekOrigin::soEnd), 3);
        char buffer[8] = {};
        EXPECT_EQ(owned->Read(buffer, 8), 2);
        EXPECT_STREQ(buffer, "lo");
        Ref<IOndaveraStream> second = owned;
        owned = nullptr;
        EXPECT_EQ(deleted, 0);
    }
    EXPECT_EQ(deleted, 1);

    TCountingStream borrowed(deleted);
    {
        Ref<IOndaveraStream> view = MakeRef<TOndaveraStreamAdapter>(borrowed);
        EXPECT_EQ(view->Seek(1, TSeekOrigin::soBeginning), 1);
    }
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(borrowed.GetPosition(), 1);
}

TEST(StreamAdapterTest, FileStreamsReadWhatWasWritten) {
    test::TTempDir dir;
    const std::string name = (dir.Path() / "data.bin").string();
    {
        TFileStream out(name, TFileStream::TMode::Create);
        out.WriteAll("abcdef", 6);
    }
    Ref<IOndaveraStream> in =
        MakeRef<TOndaveraStreamAdapter>(std::make_unique<TFileStream>(name, TFileStream::TMode::Read));
    EXPECT_EQ(in->GetSize(), 6);
    EXPECT_EQ(in->Seek(2, TSeekOrigin::soCurrent), 2);
    char buffer[4] = {};
    EXPECT_EQ(in->Read(buffer, 3), 3);
    EXPECT_EQ(std::string(buffer, 3), "cde");
    EXPECT_THROW(TFileStream((dir.Path() / "missing").string(), TFileStream::TMode::Read), EOndavera);
}

} // namespace
} // namespace ondavera
