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

std::string entry_title(PdfDocument& doc, const PdfObject& entry) {
  const PdfObject* t = resolve_string(doc, entry.get("Title"));
  if (t == nullptr) return {};
  return collapse_whitespace(decode_pdf_text_string(t->bytes));
}

std::optional<double> number(const PdfObject& o) {
  if (o.is(Kind::Int)) return static_cast<double>(o.integer);
  if (o.is(Kind::Real)) return o.real;
  return std::nullopt;
}

// The point a destination array names on its page, as far as its kind gives one:
// [page /XYZ left top zoom], [page /FitH top], [page /FitBH top], [page /FitR l b r top].
std::optional<double> destination_top(const PdfObject& dest, double& left) {
  if (dest.items.size() < 3 || !dest.items[1].is(Kind::Name)) return std::nullopt;
  const std::string& kind = dest.items[1].bytes;
  if (kind == "XYZ") {
    if (auto l = number(dest.items[2])) left = *l;
    if (dest.items.size() >= 4) return number(dest.items[3]);
  } else if (kind == "FitH" || kind == "FitBH") {
    return number(dest.items[2]);
  } else if (kind == "FitR" && dest.items.size() >= 6) {
    if (auto l = number(dest.items[2])) left = *l;
    return number(dest.items[5]);
  }
  return std::nullopt;
}

// Where an outline entry points: its page and, when the destination gives one, the vertical
// position on the page in PDF space.
struct Target {
  unsigned page = 0;
  std::optional<double> top;
  double left = 0;
};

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

  std::optional<Target> resolve(const PdfObject* dest, int depth) {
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
        Target target;
        if (first.is(Kind::Ref)) {
          auto it = page_of.find(first.ref.num);
          if (it == page_of.end()) return std::nullopt;
          target.page = it->second;
        } else if (first.is(Kind::Int) && first.integer >= 0 && first.integer < UINT32_MAX) {
          // A page index counted from 0, as some writers give instead of a page reference.
          target.page = static_cast<unsigned>(first.integer + 1);
        } else {
          return std::nullopt;
        }
        target.top = destination_top(*dest, target.left);
        return target;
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
      std::string title = entry_title(doc, *child);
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

const PdfObject* resolve_string(PdfDocument& doc, const PdfObject* obj) {
  // pdfTeX writes titles as references to string objects; a chain of references is followed
  // a few steps, never round a loop.
  std::unordered_set<std::uint64_t> seen;
  while (obj != nullptr && obj->is(Kind::Ref)) {
    if (!seen.insert(id_of(obj->ref)).second || seen.size() > 8) return nullptr;
    obj = doc.fetch(obj->ref).get();
  }
  return obj != nullptr && obj->is(Kind::String) ? obj : nullptr;
}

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
    std::string title = entry_title(doc, *entry);
    if (auto target = reader.resolve(reader.destination(*entry), 0); target && !title.empty()) {
      PdfOutlineItem item{std::move(title), reader.children(*entry), target->page, std::nullopt};
      if (target->top) item.top = doc.text_y(target->page, target->left, *target->top);
      outline.push_back(std::move(item));
    }
    link = entry->get("Next");
  }
  std::stable_sort(outline.begin(), outline.end(),
                   [](const PdfOutlineItem& a, const PdfOutlineItem& b) { return a.page < b.page; });
  return outline;
}

}  // namespace qlm::pdf_book
