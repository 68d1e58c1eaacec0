/*
 * Runs the sorted list through insert, lookup, walk and delete. The list stores element addresses,
 * so the checks compare pointers with slots of a local array and not just values. A single test
 * takes one list from a null head to four elements and back to null, so each step relies on what
 * the steps before it left behind.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zkn/zkn_q_list.h"

namespace {

// Comparing instead of subtracting gives the sign without overflow for ints that lie far apart: 2
// against 5 gives -1, 5 against 5 gives 0.
int compare_ints(const void* a, const void* b) {
    int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
    return x < y ? -1 : x > y;
}

// The visitor answers 0 each time, so the walk reaches the end. A null list gives an empty vector.
std::vector<int> contents(zkn_q_node_t* list) {
    std::vector<int> seen;
    zkn_q_walk(
        &list,
        [](void* e, void* arg, void**) {
            static_cast<std::vector<int>*>(arg)->push_back(*static_cast<int*>(e));
            return 0;
        },
        &seen);
    return seen;
}

TEST(ZKNQList, SortedInsertFindDeleteAndWalk) {
    int values[] = {5, 1, 9, 3};
    zkn_q_node_t* list = nullptr;
    // The loop variable must be a reference: the list keeps &v, and a copy would leave it pointing
    // at a dead local.
    for (int& v : values) EXPECT_EQ(zkn_q_search(&v, &list, compare_ints), &v);
    EXPECT_EQ(contents(list), (std::vector<int>{1, 3, 5, 9}));

    int equal = 3;  // an equal element gives back the stored one
    EXPECT_EQ(zkn_q_search(&equal, &list, compare_ints), &values[3]);
    EXPECT_EQ(contents(list), (std::vector<int>{1, 3, 5, 9}));
    EXPECT_EQ(zkn_q_find(&equal, &list, compare_ints), &values[3]);
    int absent = 4;
    EXPECT_EQ(zkn_q_find(&absent, &list, compare_ints), nullptr);
    EXPECT_EQ(zkn_q_search(nullptr, &list, compare_ints), nullptr);

    // The walk stops at the first visit that answers non-zero, with its result.
    int limit = 4;
    // Visits 1 and 3, which answer 0, then stops at 5, the first value above 4; 9 is never
    // visited.
    void* first_above = zkn_q_walk(
        &list,
        [](void* e, void* arg, void** result) {
            if (*static_cast<int*>(e) <= *static_cast<int*>(arg)) return 0;
            *result = e;
            return 1;
        },
        &limit);
    EXPECT_EQ(first_above, &values[0]);

    EXPECT_EQ(zkn_q_delete(nullptr, &list, compare_ints), &values[1]);  // pops the smallest
    EXPECT_EQ(zkn_q_delete(&absent, &list, compare_ints), nullptr);
    EXPECT_EQ(zkn_q_delete(&equal, &list, compare_ints), &values[3]);
    EXPECT_EQ(contents(list), (std::vector<int>{5, 9}));
    zkn_q_delete(nullptr, &list, compare_ints);
    zkn_q_delete(nullptr, &list, compare_ints);
    EXPECT_EQ(list, nullptr);  // an emptied list frees its head
    EXPECT_EQ(zkn_q_delete(nullptr, &list, compare_ints), nullptr);
}

}  // namespace
