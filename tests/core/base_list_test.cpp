/*
 * Checks how a list orders its items, gives each entry its own metadata and publishes LIST_CHANGE.
 * The tests fill lists with one-letter items and read the order back as a string such as "bcad". A
 * list subclass numbers its metadata in creation order, so an unchanged number proves that an
 * entry survived, and its delete hooks can refuse, throw or log. Changes travel from a touched
 * item through the lists holding it to a recorder, whose running total is read once the instance
 * is idle; a recorder sees nothing sent before it was attached.
 */
#include "core/lists/base_list.h"

#include "core/object/exceptions.h"
#include "support/fake_instance.h"
#include "support/message_recorder.h"
#include "support/nesting_lock.h"
#include "support/threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <map>
#include <set>

namespace ondavera {

// An interface that only some test items implement, looked up by GUID.
class ITaggedItem : public virtual IInterface {};
ONDAVERA_INTERFACE(ITaggedItem, "{11111111-2222-3333-4444-555555555555}")

namespace {

using test::TFakeInstance;
using test::TMessageRecorder;

// An item that publishes "LISTITEM_CHANGE" when touched.
class TItem : public TUpdateObject {
public:
    TItem(IInstanceData* instance, std::string name)
        : TUpdateObject(instance, TLockRank::Playlist), name_(std::move(name)) {}
    const std::string& Name() const { return name_; }
    // The flag has to be set while the update is open, because NotifyChanges looks at it when the
    // update ends; without it the touch would publish nothing.
    void Touch() {
        UpdateScope update(*this);
        AddChangeFlags(1);
        update.End();
    }

protected:
    // Also runs for updates that changed nothing, such as the one that ends when a list detaches
    // from the item. The flag check keeps those silent.
    void NotifyChanges() override {
        if (ChangeFlags() != 0) {
            Notify("LISTITEM_CHANGE");
        }
    }

private:
    std::string name_;
};

// Lets a lookup by GUID tell this item from the plain TItem objects in the same list.
class TTaggedItem final : public TItem, public virtual ITaggedItem {
public:
    using TItem::TItem;
};

// Numbers its metadata objects so that a test can tell which ones survived.
class TNumberedMetadata : public TBaseListItemMetadata {
public:
    explicit TNumberedMetadata(int n) : number(n) {}
    int number;
};

// A list that refuses to delete some objects.
class TGuardedList final : public TBaseList {
public:
    explicit TGuardedList(IInstanceData* instance) : TBaseList(instance, TLockRank::Playlist) {}
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TGuardedList)

    std::set<const void*> keep;
    // The hook fails when asked about this object.
    const void* failOn = nullptr;
    // What the delete hooks saw: "<hook> <index> <item> <the list before the item>".
    std::vector<std::string> seen;

    // The cast is unchecked; it holds because CreateMetadata below returns no other type.
    int MetadataNumber(int index) { return static_cast<TNumberedMetadata*>(GetMetadata(index))->number; }

protected:
    // The first entry gets 1, so a, b, c added in turn get 1, 2, 3. Numbers are not reused within
    // a list: an entry deleted and added again shows a new one.
    std::unique_ptr<TBaseListItemMetadata> CreateMetadata() override {
        return std::make_unique<TNumberedMetadata>(++created_);
    }
    // Logs first, then throws, then refuses, so a hook that fails is still the last line in seen.
    // For an item not in keep, allow stays as the caller set it.
    void BeforeDelete(int index, bool fromClear, bool& allow) override {
        // The cast to const void* yields the address of the complete object, whichever interface
        // the list stores. Pointers put into keep and failOn must be that same address to match.
        const void* item = dynamic_cast<const void*>(Items()[static_cast<std::size_t>(index)].get());
        if (fromClear) {
            seen.push_back("before " + std::to_string(index) + " " + Name(index) + " " + Before(index));
        }
        if (item == failOn) {
            throw EOndavera("hook failed");
        }
        if (keep.count(item)) {
            allow = false;
        }
    }
    // Takes the name from the argument, not from the list, because the entry at index may be
    // another one by now. Before(index) reads just the entries below index.
    void AfterDelete(const Ref<IInterface>& item, int index, bool fromClear) override {
        if (fromClear) {
            seen.push_back("after " + std::to_string(index) + " " + dynamic_cast<TItem*>(item.get())->Name() + " " +
                           Before(index));
        }
        TBaseList::AfterDelete(item, index, fromClear);
    }

private:
    std::string Name(int index) { return dynamic_cast<TItem*>(Items()[static_cast<std::size_t>(index)].get())->Name(); }
    // Joins the names at 0 to index - 1: index 2 behind b and d gives "[bd]". During Clear this
    // needs the kept items to be packed at the front already.
    std::string Before(int index) {
        std::string names;
        for (int i = 0; i < index; ++i) {
            names += Name(i);
        }
        return "[" + names + "]";
    }

    int created_ = 0;
};

class BaseListTest : public ::testing::Test {
protected:
    Ref<TItem> NewItem(const std::string& name) { return MakeRef<TItem>(&instance_, name); }

    // Makes a new object per letter, so "aa" would be two different items with one name. Tests
    // that need one object in several entries use a pool keyed by letter.
    std::vector<Ref<TItem>> Items(const std::string& names) {
        std::vector<Ref<TItem>> items;
        for (char c : names) {
            items.push_back(NewItem(std::string(1, c)));
        }
        return items;
    }

    // For lists of TItem objects: the result of the dynamic_cast is used unchecked.
    static std::string Names(IBaseList& list) {
        std::string names;
        for (int i = 0; i < list.GetCount(); ++i) {
            names += dynamic_cast<TItem*>(list.GetListItem(i).get())->Name();
        }
        return names;
    }

    // Records the change messages of `list`.
    Ref<TMessageRecorder> Watch(IBaseList& list) {
        auto recorder = MakeRef<TMessageRecorder>(&instance_, TMessageRecorder::TKind::Sync);
        list.AddObserver(recorder->Handle());
        return recorder;
    }

    // Counts from the moment the recorder was attached, not since the last call, so the expected
    // numbers grow within a test. Waiting for idle comes first so that messages still under way
    // are counted.
    int ListChanges(const Ref<TMessageRecorder>& recorder) {
        instance_.WaitUntilIdle();
        auto types = recorder->Types();
        return static_cast<int>(std::count(types.begin(), types.end(), "LIST_CHANGE"));
    }

    // A fixture member, so it outlives the lists, items and recorders that a test body holds in
    // local variables.
    TFakeInstance instance_;
};

TEST_F(BaseListTest, AddInsertMoveAndIdentity) {
    auto list = MakeRef<TGuardedList>(&instance_);
    auto items = Items("abcd");
    for (auto& item : items) {
        list->Add(item);
    }
    // The second index is the position in the result: a goes from 0 to 2 and abcd becomes bcad.
    // Later Move(3, 0) brings d to the front, giving dbca.
    list->Move(0, 2);
    EXPECT_EQ(Names(*list), "bcad");
    // The metadata moves with its item.
    EXPECT_EQ(list->MetadataNumber(2), 1);
    EXPECT_EQ(list->MetadataNumber(0), 2);
    list->Move(3, 0);
    EXPECT_EQ(Names(*list), "dbca");

    // Twice the same object: two entries, each with its own metadata.
    EXPECT_EQ(list->Add(items[1]), 4);
    EXPECT_EQ(list->IndexOf(items[1]), 1);
    EXPECT_NE(list->MetadataNumber(1), list->MetadataNumber(4));
    // Identity is the object, whichever interface it is reached through.
    Ref<IUpdateObject> asUpdate = items[1];
    Ref<IObservable> asObservable = items[1];
    // The reference is built from the IObservable pointer, so comparing raw interface pointers
    // could miss the entry.
    EXPECT_EQ(list->IndexOf(Ref<IInterface>(asObservable.get())), 1);
    // The list is dbcab here, with b at 1 and 4. One Remove takes out both and leaves dca.
    list->Remove(Ref<IInterface>(asUpdate.get()));
    EXPECT_EQ(Names(*list), "dca");
    EXPECT_EQ(list->IndexOf(items[1]), -1);

    // Index 3 equals the count, which Insert accepts as the end position.
    list->Insert(3, items[1]);
    EXPECT_EQ(Names(*list), "dcab");
    // With four entries, 5 lies beyond the end. Move needs an existing index as its target, so
    // there 4 already fails.
    EXPECT_THROW(list->Insert(5, items[0]), EListError);
    EXPECT_THROW(list->Move(0, 4), EListError);
    EXPECT_THROW(list->Delete(-1), EListError);
    EXPECT_THROW(list->GetListItem(4), EListError);
    // The failed changes closed their updates: another thread can take the list.
    EXPECT_EQ(std::async(std::launch::async, [&] { return list->GetCount(); }).get(), 4);
}

TEST_F(BaseListTest, OneChangeMessagePerOutermostChange) {
    auto list = MakeRef<TGuardedList>(&instance_);
    auto recorder = Watch(*list);
    auto items = Items("abc");

    // Inside the open update the list goes from abc to bac to ac, and the five changes are
    // published as one message.
    list->BeginUpdate();
    for (auto& item : items) {
        list->Add(item);
    }
    list->Move(0, 1);
    list->Delete(0);
    list->EndUpdate();
    EXPECT_EQ(ListChanges(recorder), 1);

    // A refused deletion answers False, keeps the item and still publishes.
    list->keep.insert(items[2].get());
    // The total rises to 2 although nothing was removed, so a LIST_CHANGE does not prove that the
    // contents differ.
    EXPECT_FALSE(list->Delete(list->IndexOf(items[2])));
    EXPECT_EQ(Names(*list), "ac");
    EXPECT_EQ(ListChanges(recorder), 2);

    // Clear publishes only when the count changed.
    list->Remove(items[0]);
    EXPECT_EQ(ListChanges(recorder), 3);
    // c is still refused, so the count is 1 before and after and the total stays at 3. Once keep
    // is empty, the next Clear goes from 1 to 0 and publishes; clearing the empty list is silent
    // again.
    list->Clear();
    EXPECT_EQ(Names(*list), "c");
    EXPECT_EQ(ListChanges(recorder), 3);
    list->keep.clear();
    list->Clear();
    EXPECT_EQ(ListChanges(recorder), 4);
    list->Clear();
    EXPECT_EQ(ListChanges(recorder), 4);
}

// Each case fills a new list from own, refuses the items in refused and removes one object. With a
// refused, ababa keeps its three a entries and the call must still end, so a search that restarts
// at the first match would not do.
TEST_F(BaseListTest, RemoveDeletesEveryOccurrenceAndLeavesRefusedOnes) {
    struct Case {
        const char* own;
        char removed;
        const char* refused;
        const char* result;
    };
    const Case cases[] = {
        {"ababa", 'b', "", "aaa"},
        {"ababa", 'a', "a", "ababa"},
        // Neighbours: deleting one occurrence must not skip the next.
        {"aab", 'a', "", "b"},
        {"baaab", 'a', "", "bb"},
        {"aaaa", 'a', "", ""},
        {"abbba", 'b', "b", "abbba"},
        {"c", 'a', "", "c"},
    };
    for (const Case& c : cases) {
        std::map<char, Ref<TItem>> pool;
        // Returns the same object for the same letter, so ababa is five entries of two objects.
        // With a new object per letter, Remove could match one entry at most.
        auto item = [&](char ch) {
            auto& slot = pool[ch];
            if (!slot) {
                slot = NewItem(std::string(1, ch));
            }
            return slot;
        };
        auto list = MakeRef<TGuardedList>(&instance_);
        for (const char* p = c.own; *p; ++p) {
            list->Add(item(*p));
        }
        for (const char* p = c.refused; *p; ++p) {
            list->keep.insert(item(*p).get());
        }
        list->Remove(item(c.removed));
        EXPECT_EQ(Names(*list), c.result) << c.own << " without " << c.removed;
    }
}

// Metadata numbers tell entries that stayed from entries made anew. Syncing xy to yx keeps the
// number of y, while x gets a new one although its object is in both lists. If deleting x is
// refused, it stays in front and is not inserted a second time: the result is xy with both numbers
// kept.
TEST_F(BaseListTest, SyncKeepsCommonItemsAndTheirMetadata) {
    struct Case {
        const char* own;
        const char* other;
        const char* refused;
        const char* result;
        const char* keptMetadata; // own items whose metadata survives
    };
    const Case cases[] = {
        {"abc", "bdc", "", "bdc", "bc"},
        {"xy", "yx", "", "yx", "y"},
        {"", "ab", "", "ab", ""},
        {"ab", "", "", "", ""},
        {"abc", "abc", "", "abc", "abc"},
        // A refused deletion stays in place; the rest follows the other list's order.
        {"arb", "bn", "r", "rbn", "rb"},
        {"xy", "yx", "x", "xy", "xy"},
        {"abcd", "dcba", "b", "bdca", "bd"},
    };
    for (const Case& c : cases) {
        std::map<char, Ref<TItem>> pool;
        auto item = [&](char ch) {
            auto& slot = pool[ch];
            if (!slot) {
                slot = NewItem(std::string(1, ch));
            }
            return slot;
        };
        auto list = MakeRef<TGuardedList>(&instance_);
        // A plain list: the refusals and the numbering concern the list being changed, not the one
        // it reads.
        auto other = MakeRef<TBaseList>(&instance_, TLockRank::Playlist);
        // Keyed by letter, which works because no own string repeats a letter.
        std::map<char, int> metadataBefore;
        for (const char* p = c.own; *p; ++p) {
            list->Add(item(*p));
            metadataBefore[*p] = list->MetadataNumber(list->GetCount() - 1);
        }
        for (const char* p = c.other; *p; ++p) {
            other->Add(item(*p));
        }
        for (const char* p = c.refused; *p; ++p) {
            list->keep.insert(item(*p).get());
        }
        // Attached after the adds, so the total below counts Sync alone.
        auto recorder = Watch(*list);
        list->Sync(other);
        EXPECT_EQ(Names(*list), c.result) << c.own << " -> " << c.other;
        // The inserted items are the other list's own references.
        for (int i = 0; i < list->GetCount(); ++i) {
            EXPECT_TRUE(SameObject(list->GetListItem(i), item(Names(*list)[static_cast<std::size_t>(i)])));
        }
        // Collected in the order of the result. For arb synced to bn with r refused it is rb: a is
        // gone and n has no earlier number. Checking count first keeps operator[] from adding an
        // entry for n.
        std::string kept;
        for (int i = 0; i < list->GetCount(); ++i) {
            char ch = Names(*list)[static_cast<std::size_t>(i)];
            if (metadataBefore.count(ch) && metadataBefore[ch] == list->MetadataNumber(i)) {
                kept += ch;
            }
        }
        EXPECT_EQ(kept, c.keptMetadata) << c.own << " -> " << c.other;
        EXPECT_LE(ListChanges(recorder), 1);
    }
}

TEST_F(BaseListTest, AssignAppendAndInsertList) {
    auto items = Items("abcd");
    auto source = MakeRef<TBaseList>(&instance_, TLockRank::Playlist);
    source->Add(items[0]);
    source->Add(items[1]);
    auto list = MakeRef<TGuardedList>(&instance_);
    list->Add(items[2]);
    list->Add(items[3]);
    auto recorder = Watch(*list);

    // The source goes in front of the entry at index 1, so cd becomes cabd.
    list->InsertList(1, source);
    EXPECT_EQ(Names(*list), "cabd");
    list->Append(source);
    EXPECT_EQ(Names(*list), "cabdab");
    // Must copy the six entries present at the start; reading up to a count that grows with each
    // added entry would never end.
    list->Append(list);
    EXPECT_EQ(Names(*list), "cabdabcabdab");
    list->Assign(source);
    EXPECT_EQ(Names(*list), "ab");
    // Assigning a list to itself changes nothing (clearing first would lose the items).
    list->Assign(list);
    EXPECT_EQ(Names(*list), "ab");
    // One message each for InsertList, the two Appends and the Assign from source, however many
    // entries they touch. The self-assignment adds none.
    EXPECT_EQ(ListChanges(recorder), 4);

    // The new list has the class of the list it was asked from, not the TBaseList class, and
    // starts without its items.
    Ref<IBaseList> empty = list->CreateEmpty();
    EXPECT_TRUE(dynamic_cast<TGuardedList*>(empty.get()));
    EXPECT_EQ(empty->GetCount(), 0);
}

TEST_F(BaseListTest, ListsAssignedToEachOtherReadTheOtherBeforeLockingThemselves) {
    // Both locks report to this one flag. It is declared before the lists and so is destroyed
    // after them.
    std::atomic<bool> nested{false};
    auto first = MakeRef<TBaseList>(&instance_, TLockRank::Playlist);
    auto second = MakeRef<TBaseList>(&instance_, TLockRank::Playlist);
    first->SetSharedLock(Ref<IMutex>(MakeRef<test::TNestingLock>(nested)));
    second->SetSharedLock(Ref<IMutex>(MakeRef<test::TNestingLock>(nested)));
    auto items = Items("abc");
    first->Add(items[0]);
    first->Add(items[1]);
    second->Add(items[2]);
    first->Assign(second);
    EXPECT_EQ(Names(*first), "c");
    // Makes first ca, so that the copy back into second differs from what second holds and both
    // directions have run before the flag is read.
    first->Add(items[0]);
    second->Assign(first);
    EXPECT_EQ(Names(*second), "ca");
    // Holding both locks at once is what deadlocks two threads that go opposite ways.
    EXPECT_FALSE(nested);
    // Both lists hold ca when the threads start, so any interleaving of the 400 assignments must
    // leave them equal. A deadlock would show as a hang here, not as a failed check.
    test::RunOnThreads({[&] {
                            for (int i = 0; i < 200; ++i) {
                                first->Assign(second);
                            }
                        },
                        [&] {
                            for (int i = 0; i < 200; ++i) {
                                second->Assign(first);
                            }
                        }});
    EXPECT_EQ(Names(*first), Names(*second));
}

TEST_F(BaseListTest, FindsItemsByInterface) {
    auto list = MakeRef<TBaseList>(&instance_, TLockRank::Playlist);
    auto p = MakeRef<TTaggedItem>(&instance_, "p");
    auto q = NewItem("q");
    auto r = MakeRef<TTaggedItem>(&instance_, "r");
    list->Add(p);
    list->Add(q);
    list->Add(r);
    const TGUID tagged = InterfaceTraits<ITaggedItem>::iid;
    EXPECT_TRUE(SameObject(list->FindItemByGUID(tagged, 0), p));
    // The index counts matches, not list positions: r is at position 2 but is match 1, because q
    // lacks the interface.
    EXPECT_TRUE(SameObject(list->FindItemByGUID(tagged, 1), r));
    // 2 is a valid position in the list, but there are just two matches, so it fails like -1. The
    // try block lets the message be compared as well, and ADD_FAILURE reports a call that returns.
    for (int index : {2, -1}) {
        try {
            list->FindItemByGUID(tagged, index);
            ADD_FAILURE() << index;
        } catch (const EListError& e) {
            EXPECT_STREQ(e.what(), "No such item");
        }
    }
    EXPECT_THROW(list->FindItemByGUID(MakeGUID("{99999999-0000-0000-0000-000000000000}"), 0), EListError);
}

TEST_F(BaseListTest, ItemChangesReachEveryListHoldingTheItem) {
    auto first = MakeRef<TBaseList>(&instance_, TLockRank::Playlist);
    auto second = MakeRef<TBaseList>(&instance_, TLockRank::Playlist);
    auto item = NewItem("i");
    first->Add(item);
    second->Add(item);
    auto r1 = Watch(*first);
    auto r2 = Watch(*second);

    item->Touch();
    EXPECT_EQ(ListChanges(r1), 1);
    EXPECT_EQ(ListChanges(r2), 1);

    // A deleted item is no longer watched.
    first->Delete(0);
    // r1 reached 2 through the deletion itself, not through this touch. second still holds the
    // item, so r2 reaches 2 through the touch.
    item->Touch();
    EXPECT_EQ(ListChanges(r1), 2);
    EXPECT_EQ(ListChanges(r2), 2);

    // A list that is gone leaves nothing behind in its items.
    second = nullptr;
    // second was destroyed while its item lives on. The touch below would run into the dead list
    // if it had not detached itself.
    auto third = MakeRef<TBaseList>(&instance_, TLockRank::Playlist);
    third->Add(item);
    auto r3 = Watch(*third);
    item->Touch();
    EXPECT_EQ(ListChanges(r3), 1);
}

TEST_F(BaseListTest, AnItemHeldTwiceIsHeardUntilItsLastEntryGoes) {
    auto list = MakeRef<TBaseList>(&instance_, TLockRank::Playlist);
    auto item = NewItem("i");
    auto other = NewItem("o");
    for (auto& entry : {item, other, item}) {
        list->Add(entry);
    }
    auto recorder = Watch(*list);
    // Two entries of one object give one message: the list listens per object, not per entry.
    item->Touch();
    EXPECT_EQ(ListChanges(recorder), 1);

    // The entry at the end still holds the item, so the list must go on listening: one message for
    // the deletion and one for the touch take the total from 1 to 3.
    list->Delete(0);
    item->Touch();
    EXPECT_EQ(ListChanges(recorder), 3) << "the deletion and the change of the entry left";
    list->Remove(item);
    item->Touch();
    EXPECT_EQ(ListChanges(recorder), 4) << "only the removal";
    // Listening starts afresh after the last entry had gone: the add makes 5 and the touch 6.
    list->Add(item);
    item->Touch();
    EXPECT_EQ(ListChanges(recorder), 6);
}

// An item whose change hook fails once armed (a hook that logs or writes and cannot).
class TFailingHookItem final : public TItem {
public:
    using TItem::TItem;
    bool fail = false;

protected:
    void NotifyChanges() override {
        if (fail) {
            throw EOndavera("hook failed");
        }
        TItem::NotifyChanges();
    }
};

TEST_F(BaseListTest, AListGoesQuietlyWhenAnItemsHookFailsAsItForgetsTheList) {
    auto list = MakeRef<TBaseList>(&instance_, TLockRank::Playlist);
    auto item = MakeRef<TFailingHookItem>(&instance_, "i");
    list->Add(item);
    // Armed after Add, so that the hook does not fail while the item is being attached.
    item->fail = true;
    // Forgetting the list's queue ends an update of the item, which runs its hook.
    list = nullptr;
    // Getting here is a check in itself, since an exception that leaves a destructor ends the
    // program. The rest shows that the item's update was closed despite the failure, because it
    // can still publish to a new list.
    item->fail = false;
    auto other = MakeRef<TBaseList>(&instance_, TLockRank::Playlist);
    other->Add(item);
    auto recorder = Watch(*other);
    item->Touch();
    EXPECT_EQ(ListChanges(recorder), 1);
}

// Clear walks from the front: each hook finds its item at its index with only the items that
// stayed before it; refused items keep their metadata; a hook that fails leaves what it did not
// reach after what stayed, each with its own metadata.
TEST_F(BaseListTest, ClearAsksEachItemInTurnAndAFailureKeepsWhatItDidNotReach) {
    auto list = MakeRef<TGuardedList>(&instance_);
    auto items = Items("abcdef");
    for (auto& item : items) {
        list->Add(item);
    }
    // b and d are refused. Gaps close before the next hook runs: c started at 2 but is asked about
    // at 1, because a has gone and b has stayed.
    list->keep = {items[1].get(), items[3].get()};
    list->Clear();
    EXPECT_EQ(Names(*list), "bd");
    EXPECT_EQ(list->seen, (std::vector<std::string>{"before 0 a []", "after 0 a []", "before 0 b []",
                                                    "before 1 c [b]", "after 1 c [b]", "before 1 d [b]",
                                                    "before 2 e [bd]", "after 2 e [bd]", "before 2 f [bd]",
                                                    "after 2 f [bd]"}));
    EXPECT_EQ(list->MetadataNumber(0), 2);
    EXPECT_EQ(list->MetadataNumber(1), 4);

    // Numbering goes on after 6, so g, h, i and j get 7 to 10 and the list is bdghij.
    for (char c : std::string("ghij")) {
        list->Add(NewItem(std::string(1, c)));
    }
    auto recorder = Watch(*list);
    list->seen.clear();
    // Index 3 is h. b and d are still refused and g is deleted, then the hook throws at h, which
    // has moved to 2. h, i and j stay behind b and d.
    list->failOn = dynamic_cast<const void*>(list->GetListItem(3).get());
    EXPECT_THROW(list->Clear(), EOndavera);
    EXPECT_EQ(Names(*list), "bdhij");
    EXPECT_EQ(list->seen.back(), "before 2 h [bd]");
    EXPECT_EQ(list->MetadataNumber(2), 8);
    EXPECT_EQ(list->MetadataNumber(4), 10);
    // Clear threw, yet it still publishes once, because g had gone by then.
    EXPECT_EQ(ListChanges(recorder), 1);
    // The failed clear closed its update and the list goes on.
    EXPECT_EQ(std::async(std::launch::async, [&] { return list->GetCount(); }).get(), 5);
    list->failOn = nullptr;
    list->keep.clear();
    list->Clear();
    EXPECT_EQ(list->GetCount(), 0);
    EXPECT_EQ(ListChanges(recorder), 2);
}

// Many entries of one observed object: the list hears the object until its last entry goes,
// and not after a clear.
TEST_F(BaseListTest, AClearedListHearsNoneOfItsFormerItems) {
    auto list = MakeRef<TBaseList>(&instance_, TLockRank::Playlist);
    auto items = Items("abc");
    // 334 entries of a and 333 each of b and c. The list may stop hearing an object only when the
    // last of its many entries goes.
    for (int i = 0; i < 1000; ++i) {
        list->Add(items[static_cast<std::size_t>(i % 3)]);
    }
    auto recorder = Watch(*list);
    list->Clear();
    EXPECT_EQ(ListChanges(recorder), 1);
    for (auto& item : items) {
        item->Touch();
    }
    EXPECT_EQ(ListChanges(recorder), 1);
    // The add and the touch take the total from 1 to 3, so the clear left nothing behind that
    // keeps a former item from being heard again.
    list->Add(items[0]);
    items[0]->Touch();
    EXPECT_EQ(ListChanges(recorder), 3);
}

} // namespace
} // namespace ondavera
