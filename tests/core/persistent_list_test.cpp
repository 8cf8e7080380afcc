#include "core/lists/persistent_list.h"

#include "core/object/exceptions.h"
#include "support/service_instance.h"
#include "support/message_recorder.h"
#include "support/temp_dir.h"
#include "support/nesting_lock.h"
#include "support/threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

namespace ondavera {
namespace {

using test::TMessageRecorder;
using test::TTempDir;

constexpr TGUID kItemCategory = MakeGUID("{0F0E0D0C-0B0A-0908-0706-050403020100}");
constexpr TGUID kListGUID = MakeGUID("{00112233-4455-6677-8899-AABBCCDDEEFF}");

using TListInstance = test::TServiceInstance;

// Two item classes of one family ("Item" elements).
class TNoteItem final : public TPersistentListItem {
public:
    explicit TNoteItem(IInstanceData* instance) : TPersistentListItem(instance, TLockRank::Playlist) {}
    ONDAVERA_CLASS_ID("Note")
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TNoteItem)

    std::string GetText() { return GetLockedString(text_); }
    void SetText(const std::string& value) { SetLockedString(text_, value, 1); }

protected:
    void DoAssign(const Ref<IPersistentListItem>& source) override {
        if (auto* note = dynamic_cast<TNoteItem*>(source.get())) {
            text_ = note->text_;
        }
    }
    void DoLoadFromXML(const Ref<IXMLNode>& node) override {
        Ref<IXMLElement> text = FindChildElement(node, "Text");
        if (!text) {
            throw EOndavera("Note without text");
        }
        text_ = text->GetText();
    }
    Ref<IXMLElement> DoSaveAsXML(const Ref<IXMLDocument>& document) override {
        Ref<IXMLElement> element = CreateItemElement(document, "Item");
        AppendTextElement(element, "Text", text_);
        return element;
    }

private:
    std::string text_;
};

class TMarkItem final : public TPersistentListItem {
public:
    explicit TMarkItem(IInstanceData* instance) : TPersistentListItem(instance, TLockRank::Playlist) {}
    ONDAVERA_CLASS_ID("Mark")
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TMarkItem)

    int Position = 0;

protected:
    void DoAssign(const Ref<IPersistentListItem>& source) override {
        if (auto* mark = dynamic_cast<TMarkItem*>(source.get())) {
            Position = mark->Position;
        }
    }
    void DoLoadFromXML(const Ref<IXMLNode>& node) override {
        Position = std::stoi(GetNodeAttribute(node, "Position"));
    }
    Ref<IXMLElement> DoSaveAsXML(const Ref<IXMLDocument>& document) override {
        Ref<IXMLElement> element = CreateItemElement(document, "Item");
        element->SetAttribute("Position", std::to_string(Position));
        return element;
    }
};

class TTestList final : public TPersistentList {
public:
    explicit TTestList(IInstanceData* instance) : TPersistentList(instance, TLockRank::Playlist) {}
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TTestList)

protected:
    std::string GetListNodeName() override { return "TestList"; }
    TGUID GetListGUID() override { return kListGUID; }
    TGUID GetItemGUID() override { return kItemCategory; }
};

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class PersistentListTest : public ::testing::Test {
protected:
    void SetUp() override {
        instance_.Factory().RegisterClass(kItemCategory, TInstanceObject::GetFactoryClass<TNoteItem>());
        instance_.Factory().RegisterClass(kItemCategory, TInstanceObject::GetFactoryClass<TMarkItem>());
    }

    Ref<TTestList> NewList() { return MakeRef<TTestList>(&instance_); }

    // A list with a note "hello <&>" and a mark at 42.
    Ref<TTestList> SampleList() {
        auto list = NewList();
        auto note = MakeRef<TNoteItem>(&instance_);
        note->SetText("hello <&>");
        auto mark = MakeRef<TMarkItem>(&instance_);
        mark->Position = 42;
        list->Add(note);
        list->Add(mark);
        return list;
    }

    static void ExpectSample(IPersistentList& list) {
        ASSERT_EQ(list.GetCount(), 2);
        auto* note = dynamic_cast<TNoteItem*>(list.GetListItem(0).get());
        auto* mark = dynamic_cast<TMarkItem*>(list.GetListItem(1).get());
        ASSERT_TRUE(note && mark);
        EXPECT_EQ(note->GetText(), "hello <&>");
        EXPECT_EQ(mark->Position, 42);
    }

    static std::string LoadError(IPersistentList& list, const std::string& fileName) {
        try {
            list.LoadFromFile(fileName);
        } catch (const EOndavera& e) {
            return e.what();
        }
        return "no error";
    }

    TListInstance instance_;
    TTempDir dir_;
};

constexpr const char* kSampleXML = "<TestList><Item Class=\"Note\"><Text>hello &lt;&amp;&gt;</Text></Item>"
                                   "<Item Class=\"Mark\" Position=\"42\"/></TestList>";

TEST_F(PersistentListTest, RoundTripsThroughTextWithNewIdentities) {
    auto list = SampleList();
    EXPECT_EQ(list->GetXML(), kSampleXML);
    EXPECT_EQ(list->GetXMLNodeName(), "TestList");
    EXPECT_TRUE(list->GetGUID() == kListGUID);

    auto back = NewList();
    back->LoadFromXML(ParseXMLDocument(list->GetXML())->GetDocumentElement());
    ExpectSample(*back);
    for (int i = 0; i < 2; ++i) {
        TObjectID id = back->GetPersistentListItem(i)->GetObjectID();
        EXPECT_NE(id, list->GetPersistentListItem(i)->GetObjectID());
        EXPECT_TRUE(SameObject(back->FindByID(id), back->GetListItem(i)));
    }
    EXPECT_FALSE(back->FindByID(list->GetPersistentListItem(0)->GetObjectID()));

    Ref<IXMLDocument> doc = CreateXMLDoc();
    EXPECT_EQ(list->SaveAsXMLRenamed(doc, "Other")->GetXML().rfind("<Other><Item Class=\"Note\">", 0), 0u);
    EXPECT_EQ(NewList()->GetXML(), "<TestList/>");
}

TEST_F(PersistentListTest, RoundTripsThroughAFile) {
    const std::string file = (dir_.Path() / "list.xml").string();
    SampleList()->SaveToFile(file);
    EXPECT_EQ(ReadFile(file), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                              "<TestList>\n"
                              "  <Item Class=\"Note\">\n"
                              "    <Text>hello &lt;&amp;&gt;</Text>\n"
                              "  </Item>\n"
                              "  <Item Class=\"Mark\" Position=\"42\"/>\n"
                              "</TestList>\n");
    auto back = NewList();
    back->Add(MakeRef<TMarkItem>(&instance_));
    auto recorder = MakeRef<TMessageRecorder>(&instance_, TMessageRecorder::TKind::Sync);
    back->AddObserver(recorder->Handle());
    back->BeginUpdate();
    back->LoadFromFile(file);
    back->EndUpdate();
    ExpectSample(*back);
    instance_.WaitUntilIdle();
    EXPECT_EQ(recorder->Types(), std::vector<std::string>{"LIST_CHANGE"});

    // The name of the document element is not checked.
    std::ofstream(dir_.Path() / "other.xml") << "<Playlist><Item Class=\"Mark\" Position=\"7\"/></Playlist>";
    back->LoadFromFile((dir_.Path() / "other.xml").string());
    ASSERT_EQ(back->GetCount(), 1);
    EXPECT_EQ(dynamic_cast<TMarkItem*>(back->GetListItem(0).get())->Position, 7);
}

TEST_F(PersistentListTest, BrokenFilesLeaveTheListAsItWas) {
    struct Case {
        const char* content;
        const char* error;
    };
    const Case cases[] = {
        {"", "XML Error 4, Line 1, Position 1: Document is empty"},
        {"<TestList>\n  <Item Class=\"Mark\" Position=\"1\">\n</TestList>",
         "XML Error 77, Line 3, Position 12: Premature end of data in tag TestList line 1"},
    };
    auto list = SampleList();
    for (const Case& c : cases) {
        const auto file = dir_.Path() / "broken.xml";
        std::ofstream(file) << c.content;
        EXPECT_EQ(LoadError(*list, file.string()), std::string(c.error) + " (in \"" + file.string() + "\")");
        ExpectSample(*list);
    }
    EXPECT_NE(LoadError(*list, (dir_.Path() / "missing.xml").string()).find("XML Error"), std::string::npos);
    ExpectSample(*list);
}

TEST_F(PersistentListTest, UnknownClassesEndTheLoadKeepingWhatWasRead) {
    for (const char* cls : {"mark", "Unknown", ""}) {
        auto list = SampleList();
        std::string xml = std::string("<TestList><Item Class=\"Mark\" Position=\"3\"/><Item Class=\"") + cls +
                          "\" Position=\"4\"/><Item Class=\"Mark\" Position=\"5\"/></TestList>";
        try {
            list->LoadFromXML(ParseXMLDocument(xml)->GetDocumentElement());
            ADD_FAILURE() << cls;
        } catch (const EOndavera& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Unknown class: ") + cls);
        }
        ASSERT_EQ(list->GetCount(), 1);
        EXPECT_EQ(dynamic_cast<TMarkItem*>(list->GetListItem(0).get())->Position, 3);
        // The update was closed: another thread can take the list.
        EXPECT_EQ(std::async(std::launch::async, [&] { return list->GetCount(); }).get(), 1);
    }
    // An item that cannot read its element ends the load the same way.
    auto list = NewList();
    EXPECT_THROW(list->LoadFromXML(ParseXMLDocument("<L><Item Class=\"Note\"/></L>")->GetDocumentElement()),
                 EOndavera);
    EXPECT_EQ(list->GetCount(), 0);
}

TEST_F(PersistentListTest, LoadErrorsFromAFileNameTheFileLineAndElement) {
    const std::string file = (dir_.Path() / "show list.xml").string();
    struct Case {
        const char* content;
        std::string error;
    };
    const Case cases[] = {
        {"<TestList>\n  <Item Class=\"Mark\" Position=\"3\"/>\n  <Item Class=\"Nope\"/>\n</TestList>",
         "Unknown class: Nope (in \"" + file + "\", line 3, element \"Item\")"},
        {"<TestList>\n\n  <Item Class=\"Note\"><Txt/></Item>\n</TestList>",
         "Note without text (in \"" + file + "\", line 3, element \"Item\")"},
        {"<TestList>\n  <Item Class=\"Mark\" Position=\"1\"/>text</TestList>",
         "Unexpected XML node: #text (in \"" + file + "\", line 1, element \"TestList\")"},
    };
    for (const Case& c : cases) {
        auto list = SampleList();
        std::ofstream(file) << c.content;
        EXPECT_EQ(LoadError(*list, file), c.error);
    }
}

TEST_F(PersistentListTest, CloneAndCopyMakeIndependentItems) {
    auto list = SampleList();
    Ref<IPersistentList> clone = list->Clone();
    EXPECT_TRUE(dynamic_cast<TTestList*>(clone.get()));
    ExpectSample(*clone);
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(SameObject(clone->GetListItem(i), list->GetListItem(i)));
    }
    dynamic_cast<TNoteItem*>(clone->GetListItem(0).get())->SetText("changed");
    ExpectSample(*list);

    auto copy = NewList();
    copy->Add(MakeRef<TMarkItem>(&instance_));
    copy->Copy(list);
    ExpectSample(*copy);
    copy->Copy(copy);
    ExpectSample(*copy);

    Ref<IPersistentListItem> item = list->GetPersistentListItem(0)->Clone();
    EXPECT_TRUE(dynamic_cast<TNoteItem*>(item.get()));
    EXPECT_EQ(item->GetXML(), "<Item Class=\"Note\"><Text>hello &lt;&amp;&gt;</Text></Item>");
}

TEST_F(PersistentListTest, ListsCopiedIntoEachOtherCloneTheOtherBeforeLockingThemselves) {
    std::atomic<bool> nested{false};
    auto note = [&](const char* text) {
        auto item = MakeRef<TNoteItem>(&instance_);
        item->SetText(text);
        return item;
    };
    auto texts = [](IPersistentList& list) {
        std::string texts;
        for (int i = 0; i < list.GetCount(); ++i) {
            texts += dynamic_cast<TNoteItem*>(list.GetListItem(i).get())->GetText();
        }
        return texts;
    };
    auto first = NewList();
    auto second = NewList();
    first->SetSharedLock(Ref<IMutex>(MakeRef<test::TNestingLock>(nested)));
    second->SetSharedLock(Ref<IMutex>(MakeRef<test::TNestingLock>(nested)));
    first->Add(note("a"));
    first->Add(note("b"));
    second->Add(note("c"));
    first->Copy(second);
    second->Copy(first);
    EXPECT_EQ(texts(*first), "c");
    EXPECT_EQ(texts(*second), "c");
    EXPECT_FALSE(SameObject(first->GetListItem(0), second->GetListItem(0)));
    // Holding both locks at once is what deadlocks two threads that go opposite ways.
    EXPECT_FALSE(nested);
    test::RunOnThreads({[&] {
                            for (int i = 0; i < 200; ++i) {
                                first->Copy(second);
                            }
                        },
                        [&] {
                            for (int i = 0; i < 200; ++i) {
                                second->Copy(first);
                            }
                        }});
    EXPECT_EQ(texts(*first), "c");
    EXPECT_EQ(texts(*second), "c");
}

TEST_F(PersistentListTest, ItemChangesAreListChanges) {
    auto list = SampleList();
    auto recorder = MakeRef<TMessageRecorder>(&instance_, TMessageRecorder::TKind::Sync);
    list->AddObserver(recorder->Handle());
    auto* note = dynamic_cast<TNoteItem*>(list->GetListItem(0).get());
    note->SetText("new");
    note->SetText("new"); // unchanged: nothing published
    auto mark = MakeRef<TMarkItem>(&instance_);
    mark->Position = 9;
    list->GetPersistentListItem(1)->Assign(mark);
    instance_.WaitUntilIdle();
    EXPECT_EQ(recorder->Types(), (std::vector<std::string>{"LIST_CHANGE", "LIST_CHANGE"}));
    EXPECT_EQ(dynamic_cast<TMarkItem*>(list->GetListItem(1).get())->Position, 9);
}

TEST_F(PersistentListTest, CreatesASingleItemFromText) {
    Ref<IPersistentListItem> item =
        CreatePersistentListItemFromXML(&instance_, kItemCategory, "<Item Class=\"Mark\" Position=\"8\"/>");
    EXPECT_EQ(dynamic_cast<TMarkItem*>(item.get())->Position, 8);
    EXPECT_THROW(CreatePersistentListItemFromXML(&instance_, kListGUID, "<Item Class=\"Mark\"/>"), EOndavera);
    EXPECT_THROW(CreatePersistentListItemFromXML(&instance_, kItemCategory, "<Item"), EXMLError);
}

} // namespace
} // namespace ondavera
