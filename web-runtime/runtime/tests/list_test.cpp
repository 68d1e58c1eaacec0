/*
 * Checks two doubly linked lists: the C functions on dll_list_t, whose elements may live on the
 * heap or on the stack, and the DVWList template, which can own its elements. The C list is walked
 * from both ends by order and reverseOrder, so a wrong link in either direction shows up. For the
 * template, destructors write to g_deleted, which tells what was deleted and in which order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dvweb/DVWList.h"
#include "dvweb/dll_list.h"

namespace {

// The data pointers must point at int, as the cast is not checked.
std::vector<int> order(dll_list_t* head) {
    std::vector<int> out;
    for (dll_elem_t* e = dll_list_first(head); e != nullptr; e = dll_list_next(head, e)) {
        out.push_back(*static_cast<int*>(dll_elem_get_data(e)));
    }
    return out;
}

std::vector<int> reverseOrder(dll_list_t* head) {
    std::vector<int> out;
    for (dll_elem_t* e = dll_list_last(head); e != nullptr; e = dll_list_prev(head, e)) {
        out.push_back(*static_cast<int*>(dll_elem_get_data(e)));
    }
    return out;
}

TEST(ListDll, InsertRemoveAndWalkBothWays) {
    dll_list_t* head = dll_list_new();
    EXPECT_TRUE(dll_list_isempty(head));
    EXPECT_EQ(dll_list_first(head), nullptr);
    EXPECT_EQ(dll_list_last(head), nullptr);
    EXPECT_TRUE(dll_list_at_end(head, nullptr));

    int v[4] = {1, 2, 3, 4};
    // dll_elem_new also puts the element at the end of the list, which is why no insert follows
    // and the count below is 3.
    dll_elem_t* two = dll_elem_new(head, &v[1]);
    dll_elem_t three;
    dll_elem_init(&three, &v[2]);
    EXPECT_EQ(dll_elem_insert(head, &three), &three);
    dll_elem_t one;
    dll_elem_init(&one, &v[0]);
    EXPECT_EQ(dll_elem_insert_head(head, &one), &one);
    EXPECT_EQ(dll_list_count(head), 3);
    EXPECT_EQ(order(head), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(reverseOrder(head), (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(dll_list_next(head, &three), nullptr);
    EXPECT_EQ(dll_list_prev(head, &one), nullptr);
    EXPECT_TRUE(dll_list_at_end(head, &three));
    EXPECT_FALSE(dll_list_at_end(head, two));

    // A listed element is not freed; a removed one is.
    EXPECT_EQ(dll_elem_free(two), -1);
    EXPECT_EQ(order(head), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(dll_elem_remove(head, two), two);
    EXPECT_EQ(order(head), (std::vector<int>{1, 3}));
    EXPECT_EQ(dll_elem_free(two), 0);

    // The sentinel belongs to the list itself; asking to remove it is refused and the count stays
    // at 2.
    EXPECT_EQ(dll_elem_remove(head, &head->sentinel), nullptr);
    EXPECT_EQ(dll_list_count(head), 2);
    dll_elem_remove(head, &one);
    dll_elem_remove(head, &three);
    EXPECT_TRUE(dll_list_isempty(head));
    EXPECT_EQ(dll_list_first(head), nullptr);
    EXPECT_EQ(three.next, nullptr);
    EXPECT_EQ(three.prev, nullptr);
    EXPECT_EQ(dll_elem_get_data(nullptr), nullptr);
    // The elements are out by now, so the head is the last thing to release.
    free(head);
}

std::vector<std::string> g_deleted;
struct Tracked {
    explicit Tracked(std::string n) : name(std::move(n)) {}
    virtual ~Tracked() { g_deleted.push_back(name); }
    std::string name;
};
struct Derived : Tracked {
    explicit Derived(std::string n, int* flag) : Tracked(std::move(n)), flag_(flag) {}
    // Runs when the object is deleted as a Derived; the list knows it as a Tracked, so the flag
    // proves the virtual call.
    ~Derived() override { *flag_ = 1; }
    int* flag_;
};

TEST(ListDVWList, AppendInsertHeadAndOwnership) {
    g_deleted.clear();
    int derivedGone = 0;
    {
        DVWList<Tracked> list(true);
        list.append(new Tracked("b"));
        list.insertHead(new Tracked("a"));
        list.append(new Derived("c", &derivedGone));
        EXPECT_EQ(list.count(), 3);
        std::vector<std::string> names;
        for (auto* n = list.first(); n != nullptr; n = n->next) names.push_back(n->element->name);
        EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
        EXPECT_EQ(list.last()->prev->element->name, "b");
    }
    // From the last to the first, through the virtual destructor.
    EXPECT_EQ(g_deleted, (std::vector<std::string>{"c", "b", "a"}));
    EXPECT_EQ(derivedGone, 1);

    g_deleted.clear();
    // Lives on the stack, so a list that deleted it would be wrong. Its own destructor writes to
    // g_deleted after the last check.
    Tracked kept("kept");
    {
        DVWList<Tracked> borrowed(false);
        borrowed.insertHead(&kept);
        EXPECT_EQ(borrowed.first(), borrowed.last());
    }
    EXPECT_TRUE(g_deleted.empty());
}

}  // namespace
