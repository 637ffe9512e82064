#include "pdf_book/pdf_outline.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "pdf_book/pdf_string.hpp"
#include "util/unicode_text.hpp"

namespace qlm::pdf_book {
namespace {

constexpr std::size_t kMaxEntries = 5000;
constexpr std::size_t kMaxChildren = 500;
constexpr int kMaxDestinationDepth = 4;
constexpr int kMaxNameTreeDepth = 32;

using Kind = PdfObject::Kind;

std::uint64_t id_of(PdfRef r) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(r.num)) << 32) | static_cast<std::uint32_t>(r.gen);
}

// A reference is followed (nullptr when the fetch fails); any other object is itself.
const PdfObject* follow(PdfDocument& doc, const PdfObject* obj) {
  if (obj != nullptr && obj->is(Kind::Ref)) return doc.fetch(obj->ref).get();
  return obj;
}

// "A dictionary, or a reference to one": anything else is nullptr.
const PdfObject* dict_or_ref(PdfDocument& doc, const PdfObject* obj) {
  obj = follow(doc, obj);
  return obj != nullptr && obj->is(Kind::Dict) ? obj : nullptr;
}

const PdfObject* array_or_ref(PdfDocument& doc, const PdfObject* obj) {
  obj = follow(doc, obj);
  return obj != nullptr && obj->is(Kind::Array) ? obj : nullptr;
}

std::string entry_title(const PdfObject& entry) {
  const PdfObject* t = entry.get("Title");
  if (t == nullptr || !t->is(Kind::String)) return {};
  return collapse_whitespace(decode_pdf_text_string(t->bytes));
}

const PdfObject* find_in_tree(PdfDocument& doc, const PdfObject& node, std::string_view key, int depth,
                              std::unordered_set<std::uint64_t>& seen) {
  if (depth > kMaxNameTreeDepth) return nullptr;
  if (const PdfObject* names = array_or_ref(doc, node.get("Names"))) {
    for (std::size_t i = 0; i + 1 < names->items.size(); i += 2) {
      const PdfObject& k = names->items[i];
      if (k.is(Kind::String) && k.bytes == key) return &names->items[i + 1];
    }
  }
  if (const PdfObject* kids = array_or_ref(doc, node.get("Kids"))) {
    for (const PdfObject& kid : kids->items) {
      // A kid seen before in this lookup is a loop (or a shared subtree already searched).
      if (kid.is(Kind::Ref) && !seen.insert(id_of(kid.ref)).second) continue;
      const PdfObject* kd = dict_or_ref(doc, &kid);
      if (kd == nullptr) continue;
      const PdfObject* limits = kd->get("Limits");
      if (limits != nullptr && limits->is(Kind::Array) && limits->items.size() == 2 &&
          limits->items[0].is(Kind::String) && limits->items[1].is(Kind::String)) {
        // std::string compares bytes as unsigned, a prefix sorting first: the order the tree uses.
        if (std::string_view(limits->items[0].bytes) > key || std::string_view(limits->items[1].bytes) < key) continue;
      }
      if (const PdfObject* found = find_in_tree(doc, *kd, key, depth + 1, seen)) return found;
    }
  }
  return nullptr;
}

struct OutlineReader {
  PdfDocument& doc;
  const PdfObject* catalog = nullptr;
  // By object number alone: the parser itself ignores a generation that does not match.
  std::unordered_map<int, unsigned> page_of;

  const PdfObject* named_destination(std::string_view name) {
    if (const PdfObject* dests = dict_or_ref(doc, catalog->get("Dests"))) {
      if (const PdfObject* v = dests->get(name)) return v;
    }
    const PdfObject* names = dict_or_ref(doc, catalog->get("Names"));
    if (names == nullptr) return nullptr;
    const PdfObject* tree = dict_or_ref(doc, names->get("Dests"));
    if (tree == nullptr) return nullptr;
    return find_in_name_tree(doc, *tree, name);
  }

  std::optional<unsigned> resolve(const PdfObject* dest, int depth) {
    if (dest == nullptr || depth > kMaxDestinationDepth) return std::nullopt;
    switch (dest->kind) {
      case Kind::Name:
      case Kind::String: {
        const PdfObject* value = follow(doc, named_destination(dest->bytes));
        return resolve(value, depth + 1);
      }
      case Kind::Array: {
        if (dest->items.empty()) return std::nullopt;
        const PdfObject& first = dest->items.front();
        if (first.is(Kind::Ref)) {
          auto it = page_of.find(first.ref.num);
          if (it == page_of.end()) return std::nullopt;
          return it->second;
        }
        // A page index counted from 0, as some writers give instead of a page reference.
        if (first.is(Kind::Int) && first.integer >= 0 && first.integer < UINT32_MAX) {
          return static_cast<unsigned>(first.integer + 1);
        }
        return std::nullopt;
      }
      case Kind::Dict:
        return resolve(follow(doc, dest->get("D")), depth + 1);
      default:
        return std::nullopt;
    }
  }

  std::vector<std::string> children(const PdfObject& entry) {
    std::vector<std::string> titles;
    const PdfObject* link = entry.get("First");
    for (std::size_t n = 0; n < kMaxChildren && link != nullptr && link->is(Kind::Ref); ++n) {
      auto child = doc.fetch_dict(link->ref);
      if (!child) break;
      std::string title = entry_title(*child);
      if (!title.empty()) titles.push_back(std::move(title));
      link = child->get("Next");
    }
    return titles;
  }

  // The entry's destination as written: "Dest", else the action's "D"; a reference is fetched,
  // and one that cannot be fetched stays a reference (which resolves to nothing).
  const PdfObject* destination(const PdfObject& entry) {
    const PdfObject* dest = entry.get("Dest");
    if (dest == nullptr) {
      const PdfObject* action = dict_or_ref(doc, entry.get("A"));
      if (action == nullptr) return nullptr;
      dest = action->get("D");
    }
    if (dest != nullptr && dest->is(Kind::Ref)) {
      if (const PdfObject* fetched = doc.fetch(dest->ref).get()) return fetched;
    }
    return dest;
  }
};

}  // namespace

const PdfObject* find_in_name_tree(PdfDocument& doc, const PdfObject& node, std::string_view key) {
  std::unordered_set<std::uint64_t> seen;
  return find_in_tree(doc, node, key, 0, seen);
}

std::vector<PdfOutlineItem> read_pdf_outline(PdfDocument& doc) {
  std::vector<PdfOutlineItem> outline;
  OutlineReader reader{doc, nullptr, {}};
  for (const PdfPage& p : doc.pages()) {
    if (p.object.num > 0) reader.page_of.emplace(p.object.num, p.number);
  }

  const PdfObject* root = doc.trailer().get("Root");
  if (root == nullptr || !root->is(Kind::Ref)) return outline;
  reader.catalog = doc.fetch_dict(root->ref).get();
  if (reader.catalog == nullptr) return outline;
  const PdfObject* outlines = dict_or_ref(doc, reader.catalog->get("Outlines"));
  if (outlines == nullptr) return outline;
  const PdfObject* link = outlines->get("First");

  std::unordered_set<std::uint64_t> visited;
  while (link != nullptr && link->is(Kind::Ref)) {
    if (visited.contains(id_of(link->ref)) || visited.size() >= kMaxEntries) break;
    visited.insert(id_of(link->ref));
    auto entry = doc.fetch_dict(link->ref);
    if (!entry) break;
    std::string title = entry_title(*entry);
    if (auto page = reader.resolve(reader.destination(*entry), 0); page && !title.empty()) {
      outline.push_back({std::move(title), reader.children(*entry), *page});
    }
    link = entry->get("Next");
  }
  std::stable_sort(outline.begin(), outline.end(),
                   [](const PdfOutlineItem& a, const PdfOutlineItem& b) { return a.page < b.page; });
  return outline;
}

}  // namespace qlm::pdf_book
