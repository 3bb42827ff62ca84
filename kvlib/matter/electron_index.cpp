// The electron index over KV_VARS (see electron_index.hpp).
#include "kvlib/matter/electron_index.hpp"

#include <algorithm>
#include <unordered_map>

#include "kvlib/core/state.hpp"

namespace kv::matter {

using core::ListObj;
using core::Table;
using core::table;
namespace ef = core::electron_field;

namespace {

struct PathHash {
    std::size_t operator()(const IdPath& p) const noexcept {
        std::uint64_t h = static_cast<std::uint64_t>(p.atom) * 0x9E3779B97F4A7C15ull;
        h ^= static_cast<std::uint64_t>(p.shell) + 0x7F4A7C159E3779B9ull + (h << 6) + (h >> 2);
        h ^= static_cast<std::uint64_t>(p.subshell) + 0x94D049BB133111EBull + (h << 6) + (h >> 2);
        return static_cast<std::size_t>(h);
    }
};

using Positions = ElectronPositions;

class Index {
  public:
    // Brings the index up to date with the table: built again when the
    // table is another list, an outside write happened, or the records it
    // has seen are no longer where it saw them; extended for appends.
    void sync(const ListObj& vars) {
        if (!in_step_with(vars)) {
            lists_.clear();
            list_of_.clear();
            last_list_ = SIZE_MAX;
            serial_ = vars.serial;
            epoch_ = core::write_epoch();
            indexed_ = 0;
            valid_ = true;
            ++builds_;
        }
        for (std::size_t pos = indexed_ + 1; pos <= vars.size(); ++pos)
            add(pos, vars.items[pos - 1]);
        seen(vars);
    }

    // The index may be extended by an append without a sync when it was in
    // step with the table just before, the record it saw last included.
    void appended(const ListObj& vars) {
        if (indexed_ + 1 != vars.size() || !in_step_with(vars)) return;
        add(vars.size(), vars.items.back());
        seen(vars);
    }

    const Positions& positions(const IdPath& path) const {
        static const Positions kNone;
        auto it = list_of_.find(path);
        return it == list_of_.end() ? kNone : lists_[it->second];
    }

    // After the record at pos was removed from the (synced) table.
    void removed(const ListObj& vars, std::size_t pos, const std::optional<IdPath>& path) {
        if (path) erase_position(*path, pos);
        if (pos <= vars.size())
            for (Positions& list : lists_) {
                if (list.empty() || list.back() < pos) continue;
                auto it = list.front() > pos ? list.begin()
                                             : std::upper_bound(list.begin(), list.end(), pos);
                for (; it != list.end(); ++it) --*it;
            }
        seen(vars);
    }

    // After the records at the sorted positions `gone` were removed.
    void removed_many(const ListObj& vars, const std::vector<std::size_t>& gone) {
        for (Positions& list : lists_) {
            std::size_t write = 0;
            for (std::uint32_t pos : list) {
                auto below = std::lower_bound(gone.begin(), gone.end(), std::size_t{pos});
                if (below != gone.end() && *below == pos) continue;
                list[write++] = pos - static_cast<std::uint32_t>(below - gone.begin());
            }
            list.resize(write);
        }
        seen(vars);
    }

    void moved(std::size_t pos, const std::optional<IdPath>& from,
               const std::optional<IdPath>& to) {
        if (from) erase_position(*from, pos);
        if (to) {
            Positions& list = list_for(*to);
            const auto p = static_cast<std::uint32_t>(pos);
            list.insert(std::lower_bound(list.begin(), list.end(), p), p);
        }
    }

    void invalidate() { valid_ = false; }
    // Whether the index itself holds a reference to this record.
    bool holds(const Value& record) const { return last_.identity() == record.identity(); }
    std::uint64_t builds() const { return builds_; }

  private:
    bool in_step_with(const ListObj& vars) const {
        return valid_ && serial_ == vars.serial && epoch_ == core::write_epoch() &&
               indexed_ <= vars.size() &&
               (indexed_ == 0 || vars.items[indexed_ - 1].identity() == last_.identity());
    }

    void add(std::size_t pos, const Value& record) {
        KV_ASSERT(pos <= UINT32_MAX, "KV_VARS beyond the positions the index holds");
        if (auto path = electron_path(record))
            list_for(*path).push_back(static_cast<std::uint32_t>(pos));
    }

    void seen(const ListObj& vars) {
        indexed_ = vars.size();
        last_ = vars.empty() ? Value() : vars.items.back();
    }

    Positions& list_for(const IdPath& path) {
        // Electrons of one subshell mostly stand together: the list of the
        // previous one is the likely answer.
        if (last_list_ < lists_.size() && path == last_path_) return lists_[last_list_];
        auto [it, added] = list_of_.try_emplace(path, static_cast<std::uint32_t>(lists_.size()));
        if (added) lists_.emplace_back();
        last_path_ = path;
        last_list_ = it->second;
        return lists_[it->second];
    }

    void erase_position(const IdPath& path, std::size_t pos) {
        auto it = list_of_.find(path);
        if (it == list_of_.end()) return;
        Positions& list = lists_[it->second];
        auto at = std::lower_bound(list.begin(), list.end(), static_cast<std::uint32_t>(pos));
        if (at != list.end() && *at == pos) list.erase(at);
    }

    // The lists side by side, so that a removal walks them in one sweep; a
    // path keeps its list (empty or not) until the index is built again.
    std::vector<Positions> lists_;
    std::unordered_map<IdPath, std::uint32_t, PathHash> list_of_;
    IdPath last_path_;
    std::size_t last_list_ = SIZE_MAX;
    std::uint64_t serial_ = 0;
    std::uint64_t epoch_ = 0;
    std::size_t indexed_ = 0;
    // The record at position indexed_, held so that its identity cannot be
    // reused: a removal followed by an append behind the index's back
    // leaves another record there.
    Value last_;
    bool valid_ = false;
    std::uint64_t builds_ = 0;
};

Index& index() {
    static Index i;
    return i;
}

bool indexed() {
    return lookup_mode() == LookupMode::Indexed;
}

}  // namespace

std::optional<IdPath> electron_path(const Value& record) {
    if (!record.is_list()) return std::nullopt;
    const ListObj& r = record.as_list();
    if (r.size() < ef::Subshell) return std::nullopt;
    IdPath p;
    if (!r.at(ef::Atom).whole_number(p.atom) || !r.at(ef::Shell).whole_number(p.shell) ||
        !r.at(ef::Subshell).whole_number(p.subshell))
        return std::nullopt;
    return p;
}

std::optional<IdPath> location_path(const Location& loc) {
    IdPath p;
    if (!loc.atom.whole_number(p.atom) || !loc.shell.whole_number(p.shell) ||
        !loc.subshell.whole_number(p.subshell))
        return std::nullopt;
    return p;
}

const ElectronPositions& electrons_with_path(const IdPath& path) {
    const ListObj& vars = table(Table::Vars);
    if (indexed()) {
        index().sync(vars);
        return index().positions(path);
    }
    static Positions walked;
    walked.clear();
    for (std::size_t pos = 1; pos <= vars.size(); ++pos) {
        auto p = electron_path(vars.items[pos - 1]);
        if (p && *p == path) walked.push_back(static_cast<std::uint32_t>(pos));
    }
    return walked;
}

std::size_t append_electron(Value record) {
    ListObj& vars = table(Table::Vars);
    vars.append(std::move(record));
    if (indexed()) index().appended(vars);
    return vars.size();
}

void remove_electron(std::size_t pos) {
    ListObj& vars = table(Table::Vars);
    KV_ASSERT(pos >= 1 && pos <= vars.size(), "electron removal outside KV_VARS");
    if (!indexed()) {
        vars.remove(pos);
        index().invalidate();
        return;
    }
    index().sync(vars);
    const auto path = electron_path(vars.items[pos - 1]);
    vars.remove(pos);
    index().removed(vars, pos, path);
}

void remove_electrons(std::vector<std::size_t> positions) {
    ListObj& vars = table(Table::Vars);
    std::erase_if(positions, [&](std::size_t p) { return p < 1 || p > vars.size(); });
    if (positions.empty()) return;
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    if (indexed()) index().sync(vars);

    std::size_t write = 0, next_gone = 0;
    for (std::size_t i = 0; i < vars.items.size(); ++i) {
        if (next_gone < positions.size() && positions[next_gone] == i + 1) {
            ++next_gone;
            continue;
        }
        if (write != i) vars.items[write] = std::move(vars.items[i]);
        ++write;
    }
    vars.items.resize(write);

    if (indexed())
        index().removed_many(vars, positions);
    else
        index().invalidate();
}

void relocate_electron(std::size_t pos, const Value& atom, const Value& shell,
                       const Value& subshell) {
    ListObj& vars = table(Table::Vars);
    KV_ASSERT(pos >= 1 && pos <= vars.size(), "electron move outside KV_VARS");
    Value& record = vars.items[pos - 1];
    if (!record.is_list() || record.as_list().size() < ef::Subshell) return;
    if (indexed()) index().sync(vars);
    const auto from = electron_path(record);
    ListObj& r = record.as_list();
    r.at(ef::Atom) = atom;
    r.at(ef::Shell) = shell;
    r.at(ef::Subshell) = subshell;
    // A record held elsewhere too may stand at another position of the
    // table as well, which the index would not see change.
    const std::uint32_t own_refs = 1 + (index().holds(record) ? 1 : 0);
    if (!indexed() || r.refs > own_refs)
        index().invalidate();
    else
        index().moved(pos, from, electron_path(record));
}

std::uint64_t electron_index_builds() {
    return index().builds();
}

}  // namespace kv::matter
