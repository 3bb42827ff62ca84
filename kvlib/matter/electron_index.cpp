// The electron index over KV_VARS (see electron_index.hpp).
#include "kvlib/matter/electron_index.hpp"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "kvlib/core/state.hpp"
#include "kvlib/core/table_stamp.hpp"
#include "kvlib/matter/layout.hpp"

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

// Subtracts 1 from n positions, eight at a time: a removal near the start of
// a large table moves most of the index.
void shift_down(std::uint32_t* p, std::size_t n) {
    using Eight = std::uint32_t __attribute__((vector_size(32)));
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        Eight v;
        std::memcpy(&v, p + i, sizeof v);
        v -= 1;
        std::memcpy(p + i, &v, sizeof v);
    }
    for (; i < n; ++i) --p[i];
}

class Index {
  public:
    // Brings the index up to date with the table: built again after any
    // change but appends, extended for appends.
    void sync(const ListObj& vars) {
        const core::TableStamp::Since since = stamp_.since(vars);
        if (since == core::TableStamp::Since::Nothing) return;
        std::size_t from = stamp_.length() + 1;
        if (since == core::TableStamp::Since::Other) {
            lists_.clear();
            applied_.clear();
            removals_.clear();
            list_of_.clear();
            last_list_ = SIZE_MAX;
            asked_list_ = SIZE_MAX;
            from = 1;
            ++builds_;
        }
        for (std::size_t pos = from; pos <= vars.size(); ++pos) add(pos, vars.items[pos - 1]);
        stamp_.take(vars);
    }

    // The index may be extended by an append without a sync when it was in
    // step with the table just before.
    void appended(const ListObj& vars) {
        if (stamp_.length() + 1 != vars.size() ||
            stamp_.since(vars) != core::TableStamp::Since::Appends)
            return;
        add(vars.size(), vars.items.back());
        stamp_.take(vars);
    }

    const Positions& positions(const IdPath& path) {
        static const Positions kNone;
        // A file's records are reached one after another: the list of the
        // path asked for last is the likely answer.
        if (asked_list_ < lists_.size() && path == asked_path_) return caught_up(asked_list_);
        auto it = list_of_.find(path);
        if (it == list_of_.end()) return kNone;
        asked_path_ = path;
        asked_list_ = it->second;
        return caught_up(it->second);
    }

    // After the record at pos was removed from the (synced) table, which
    // moved its stamp: the index is in step again. The later positions of
    // every list move down by one; that is noted here and done to a list
    // when it is next read or changed, so that a removal costs the table's
    // memmove and not a pass over the whole index.
    void removed(const ListObj& vars, std::size_t pos, const std::optional<IdPath>& path) {
        if (path) erase_position(*path, pos);
        if (pos <= vars.size()) {
            if (removals_.size() == kMaxRemovals) catch_up_all();
            removals_.push_back(static_cast<std::uint32_t>(pos));
        }
        stamp_.take(vars);
    }

    // After the records at the sorted positions `gone` were removed.
    void removed_many(const ListObj& vars, const std::vector<std::size_t>& gone) {
        catch_up_all();
        for (Positions& list : lists_) {
            std::size_t write = 0;
            for (std::uint32_t pos : list) {
                auto below = std::lower_bound(gone.begin(), gone.end(), std::size_t{pos});
                if (below != gone.end() && *below == pos) continue;
                list[write++] = pos - static_cast<std::uint32_t>(below - gone.begin());
            }
            list.resize(write);
        }
        stamp_.take(vars);
    }

    // After the record at pos (in the synced table) moved to another path,
    // which moved the table's stamp: the index is in step again.
    void moved(const ListObj& vars, std::size_t pos, const std::optional<IdPath>& from,
               const std::optional<IdPath>& to) {
        if (from) erase_position(*from, pos);
        if (to) {
            Positions& list = list_for(*to);
            const auto p = static_cast<std::uint32_t>(pos);
            list.insert(std::lower_bound(list.begin(), list.end(), p), p);
        }
        stamp_.take(vars);
    }

    std::uint64_t builds() const { return builds_; }

  private:
    void add(std::size_t pos, const Value& record) {
        KV_ASSERT(pos <= UINT32_MAX, "KV_VARS beyond the positions the index holds");
        stamp_.mark(record);
        if (auto path = electron_path(record))
            list_for(*path).push_back(static_cast<std::uint32_t>(pos));
    }

    // The list with the removals it has not seen applied.
    Positions& caught_up(std::size_t i) {
        Positions& list = lists_[i];
        if (applied_[i] == removals_.size()) return list;
        if (removals_.size() - applied_[i] == 1) {
            const std::uint32_t gone = removals_.back();
            auto it = std::upper_bound(list.begin(), list.end(), gone);
            if (it != list.end()) shift_down(&*it, static_cast<std::size_t>(list.end() - it));
        } else {
            apply(list, removed_since(applied_[i]));
        }
        applied_[i] = static_cast<std::uint32_t>(removals_.size());
        return list;
    }

    // The removals from the `from`-th on, as positions of a list that has
    // seen the ones before, sorted: each is in the table's positions just
    // before it was made, so the earlier ones below it push it up.
    std::vector<std::uint32_t> removed_since(std::size_t from) const {
        std::vector<std::uint32_t> out;
        for (std::size_t k = from; k < removals_.size(); ++k) {
            std::uint32_t o = removals_[k];
            auto it = out.begin();
            for (; it != out.end() && *it <= o; ++it) ++o;
            out.insert(it, o);
        }
        return out;
    }

    // Every position less the number of removed ones below it (no removed
    // position is in the list: it left its list when it was removed).
    static void apply(Positions& list, const std::vector<std::uint32_t>& gone) {
        std::size_t below = 0;
        for (std::uint32_t& p : list) {
            while (below < gone.size() && gone[below] < p) ++below;
            p -= static_cast<std::uint32_t>(below);
        }
    }

    // Every list brought up to date and the noted removals forgotten; lists
    // that saw the same removals share the work of placing them.
    void catch_up_all() {
        std::vector<std::vector<std::uint32_t>> since(removals_.size());
        std::vector<bool> placed(removals_.size(), false);
        for (std::size_t i = 0; i < lists_.size(); ++i) {
            const std::size_t from = applied_[i];
            if (from == removals_.size()) continue;
            if (!placed[from]) {
                since[from] = removed_since(from);
                placed[from] = true;
            }
            apply(lists_[i], since[from]);
        }
        removals_.clear();
        std::fill(applied_.begin(), applied_.end(), 0);
    }

    Positions& list_for(const IdPath& path) {
        // Electrons of one subshell mostly stand together: the list of the
        // previous one is the likely answer.
        if (last_list_ < lists_.size() && path == last_path_) return caught_up(last_list_);
        auto [it, added] = list_of_.try_emplace(path, static_cast<std::uint32_t>(lists_.size()));
        if (added) {
            lists_.emplace_back();
            applied_.push_back(static_cast<std::uint32_t>(removals_.size()));
        }
        last_path_ = path;
        last_list_ = it->second;
        return caught_up(it->second);
    }

    void erase_position(const IdPath& path, std::size_t pos) {
        auto it = list_of_.find(path);
        if (it == list_of_.end()) return;
        Positions& list = caught_up(it->second);
        auto at = std::lower_bound(list.begin(), list.end(), static_cast<std::uint32_t>(pos));
        if (at != list.end() && *at == pos) list.erase(at);
    }

    // The lists side by side, so that a removal walks them in one sweep; a
    // path keeps its list (empty or not) until the index is built again.
    std::vector<Positions> lists_;
    // The removals not yet applied to every list, in the order they were
    // made, and how many of them each list has seen.
    static constexpr std::size_t kMaxRemovals = 32;
    std::vector<std::uint32_t> removals_;
    std::vector<std::uint32_t> applied_;
    std::unordered_map<IdPath, std::uint32_t, PathHash> list_of_;
    IdPath last_path_;
    std::size_t last_list_ = SIZE_MAX;
    IdPath asked_path_;  // what positions() answered last
    std::size_t asked_list_ = SIZE_MAX;
    core::TableStamp stamp_{Table::Vars};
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

// The runtime's own removals and moves go through ListObj::remove or
// note_write like any other change, so every cache over KV_VARS sees them;
// the electron index, brought up to date first, then follows them in place.

void remove_electron(std::size_t pos) {
    ListObj& vars = table(Table::Vars);
    KV_ASSERT(pos >= 1 && pos <= vars.size(), "electron removal outside KV_VARS");
    if (!indexed()) {
        vars.remove(pos);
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
    core::note_write(vars);

    if (indexed()) index().removed_many(vars, positions);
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
    core::note_write(r);
    // A record held elsewhere too may stand at another position of the
    // table as well, which the index would not see change: then the moved
    // stamp has it built again.
    if (indexed() && r.refs == 1) index().moved(vars, pos, from, electron_path(record));
}

std::uint64_t electron_index_builds() {
    return index().builds();
}

}  // namespace kv::matter
