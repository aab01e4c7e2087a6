// Key maps of the curses terminal: one trie of byte sequences per map.
//
// A path from the top level of a trie to a terminal node spells one input
// sequence; siblings stand in ascending order of their key, so a lookup
// walks one level at a time and stops at the first greater key.  The maps
// live for the whole process in one list, newest first; defining a name
// again rebuilds its trie.
#include <cstdlib>
#include <cstring>

#include "foundation/com.h"
#include "present/tm.h"

namespace {

tm_keymap* keymaps = nullptr;

key_trie_node* new_node(int16_t key) {
    auto* n = static_cast<key_trie_node*>(std::calloc(1, sizeof(key_trie_node)));
    if (n != nullptr)
        n->key = key;
    return n;
}

bool negative(uint16_t v) { return static_cast<int16_t>(v) < 0; }

}  // namespace

void trie_free(key_trie_node* node) {
    while (node != nullptr) {
        key_trie_node* next = node->next;
        trie_free(node->child);
        std::free(node);
        node = next;
    }
}

// The terminal node for the sequence, or null when the sequence is already
// defined (the first definition keeps its code), when it is empty, or when
// memory ran out (the map then stays as far as it was built).
key_trie_node* trie_insert(key_trie_node** level, const uint16_t* seq) {
    if (level == nullptr || seq == nullptr || negative(seq[0]))
        return nullptr;
    const uint16_t* s = seq;
    for (;;) {
        const auto v = static_cast<int16_t>(*s);
        key_trie_node** link = level;
        while (*link != nullptr && (*link)->key < v)
            link = &(*link)->next;
        if (*link != nullptr && (*link)->key == v) {
            key_trie_node* n = *link;
            ++s;
            if (negative(*s)) {
                if (n->terminal)
                    return nullptr;
                n->terminal = 1;
                return n;
            }
            level = &n->child;
            continue;
        }
        // The rest of the sequence as a chain, linked in before the greater
        // sibling so that the level stays in order.
        key_trie_node* first = new_node(v);
        if (first == nullptr)
            return nullptr;
        key_trie_node* last = first;
        for (++s; !negative(*s); ++s) {
            key_trie_node* n = new_node(static_cast<int16_t>(*s));
            if (n == nullptr) {
                trie_free(first);
                return nullptr;
            }
            last->child = n;
            last = n;
        }
        first->next = *link;
        *link = first;
        last->terminal = 1;
        return last;
    }
}

tm_keymap* tm_find_keymap(const char* name10) {
    for (tm_keymap* m = keymaps; m != nullptr; m = m->next)
        if (std::memcmp(m->name, name10, sizeof m->name) == 0)
            return m;
    return nullptr;
}

tm_keymap* tm_def_keymap(const char* name10, const uint16_t* rows) {
    if (com != nullptr && com->detached)
        return nullptr;
    tm_keymap* m = tm_find_keymap(name10);
    if (m != nullptr) {
        trie_free(m->trie);
    } else {
        m = static_cast<tm_keymap*>(std::calloc(1, sizeof(tm_keymap)));
        if (m == nullptr)
            return nullptr;
        std::memcpy(m->name, name10, sizeof m->name);
        m->next = keymaps;
        keymaps = m;
    }
    m->trie = nullptr;
    if (rows == nullptr)
        return m;
    for (const uint16_t* r = rows; !negative(r[0]); r += KM_ROW) {
        uint16_t seq[KM_SEQ + 1];
        std::size_t n = 0;
        while (n < KM_SEQ && !negative(r[1 + n])) {
            seq[n] = r[1 + n];
            ++n;
        }
        seq[n] = 0xFFFF;
        if (key_trie_node* node = trie_insert(&m->trie, seq); node != nullptr)
            node->value = static_cast<int16_t>(r[0]);
    }
    return m;
}
