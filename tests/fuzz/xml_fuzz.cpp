// libFuzzer target for the XML reader and writer: parses arbitrary bytes, walks the tree, checks
// that what is written reads back the same, and changes the tree through the building functions.

#include "Vell/ezxml.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using Vell::ezxml_t;

namespace {

void check(bool ok, char const* what)
{
    if (!ok) {
        std::fprintf(stderr, "xml_fuzz: %s\n", what);
        std::abort();
    }
}

std::string write(ezxml_t xml)
{
    char* text = ezxml_toxml(xml);
    check(text != nullptr, "ezxml_toxml failed");
    std::string s(text);
    std::free(text);
    return s;
}

std::string rewrite(std::string const& text)
{
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    ezxml_t root = ezxml_parse_str(buffer.data(), buffer.size());
    std::string out = write(root);
    ezxml_free(root);
    return out;
}

// The links under every element agree: each child points at its parent, every child is reached
// through the chain of its name, and the chain of first elements holds distinct names.
void checkLinks(ezxml_t top, std::size_t budget)
{
    std::vector<ezxml_t> todo{top};
    while (!todo.empty() && budget > 0) {
        ezxml_t e = todo.back();
        todo.pop_back();
        for (ezxml_t c = e->child; c != nullptr && budget > 0; c = c->ordered, --budget) {
            check(c->parent == e, "child with another parent");
            ezxml_t n = ezxml_child(e, c->name);
            while (n != nullptr && n != c)
                n = n->next;
            check(n == c, "child missing from its name's chain");
            todo.push_back(c);
        }
        for (ezxml_t s = e->child; s != nullptr && budget > 0; s = s->sibling, --budget)
            for (ezxml_t t = s->sibling; t != nullptr && budget > 0; t = t->sibling, --budget)
                check(std::strcmp(s->name, t->name) != 0, "name twice in the sibling chain");
    }
}

void walk(ezxml_t root)
{
    std::size_t visited = 0;
    std::vector<ezxml_t> todo{root};
    while (!todo.empty() && visited < 2000) {
        ezxml_t e = todo.back();
        todo.pop_back();
        ++visited;
        if (e->name == nullptr)
            continue;
        (void)std::strlen(e->txt);
        for (std::size_t i = 0; e->attr[i] != nullptr; i += 2) {
            (void)ezxml_attr(e, e->attr[i]);
            (void)std::strlen(e->attr[i + 1]);
        }
        (void)ezxml_attr(e, "id");
        (void)ezxml_get(root, e->name, 0, e->name, -1);
        (void)ezxml_idx(ezxml_child(root, e->name), 1);
        (void)ezxml_pi(e, e->name);
        for (ezxml_t c = e->child; c != nullptr; c = c->ordered)
            todo.push_back(c);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    // Exactly the bytes given: the last one becomes the terminator.
    std::vector<char> buffer(data, data + size);
    ezxml_t root = ezxml_parse_str(buffer.empty() ? nullptr : buffer.data(), buffer.size());
    check(root != nullptr, "no root");
    (void)ezxml_error(root);
    walk(root);
    checkLinks(root, 100000);

    // What is written reads back the same.
    std::string first = write(root);
    check(rewrite(first) == first, "written document does not read back the same");

    // Change the tree: move children about, set and remove attributes, replace texts.
    if (root->name != nullptr) {
        std::uint32_t h = 2166136261u;
        for (std::size_t i = 0; i < size; ++i)
            h = (h ^ data[i]) * 16777619u;
        ezxml_t victim = root->child;
        for (std::uint32_t steps = h % 5; victim != nullptr && steps > 0; --steps)
            victim = victim->ordered != nullptr ? victim->ordered : victim->child;
        if (victim != nullptr) {
            ezxml_cut(victim);
            checkLinks(root, 100000);
            ezxml_t dest = (h & 0x100) != 0 && root->child != nullptr ? root->child : root;
            check(ezxml_insert(victim, dest, (h >> 9) % 8) == victim, "insert failed");
            check(ezxml_insert(dest, victim, 0) == nullptr, "an element became its own ancestor");
            checkLinks(root, 100000);
        }
        ezxml_t added = ezxml_add_child(root, "added", (h >> 12) % 16);
        ezxml_set_flag(ezxml_set_txt(added, strdup("t&<>\"\r\n")), Vell::EZXML_TXTM);
        ezxml_set_attr(ezxml_set_flag(added, Vell::EZXML_DUP), strdup("k"), strdup("v\t\""));
        if (root->attr[0] != nullptr) {
            ezxml_set_attr(root, root->attr[0], "changed");
            ezxml_set_attr(root, root->attr[0], nullptr);
        }
        ezxml_set_attr(root, "new", "n");
        checkLinks(root, 100000);
        std::string changed = write(root);
        check(rewrite(rewrite(changed)) == rewrite(changed), "changed tree is not stable");
        if ((h & 0x200) != 0 && root->child != nullptr)
            ezxml_free(root->child);  // still linked: it is cut first
    }
    ezxml_free(root);
    return 0;
}
