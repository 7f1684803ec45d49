#include "tarn/bench/purge_bench_pairs.h"

#include <cstdio>
#include <filesystem>

#include "tarn/bench/purge_bench_floor.h"

namespace fs = std::filesystem;

namespace {

void RemoveTree(const Tree& tree) {
  std::error_code ignored;
  if (!tree.root.empty()) fs::remove_all(tree.root, ignored);
}

// Reads the two data files once, so a timed step finds them in the cache.
void Warm(const Tree& tree) {
  ReadThrough(tree.user_file);
  ReadThrough(tree.mail_file);
}

// Mail first, as the purge puts the flags on disk before it frees a slot.
std::vector<FloorFile> FilesOf(const Tree& tree, const std::vector<Change>& mail_changes,
                               const std::vector<Change>& user_changes) {
  return {{tree.mail_file, &mail_changes}, {tree.user_file, &user_changes}};
}

void AddFaults(const Check& from, const std::string& label, Check& into) {
  if (from.pass) return;
  for (const std::string& fault : from.faults) into.Fault(label + fault);
  if (from.faults.empty()) into.Fault(label + "failed");
}

}  // namespace

RowResult MeasureRow(const BenchSettings& settings, const RowPlan& plan) {
  RowResult row;
  row.plan = plan;
  const char* name = plan.name.c_str();
  std::string error;
  std::fprintf(stderr, "[%s] laying out %lld users and %lld mail records...\n", name,
               static_cast<long long>(plan.shape.users), static_cast<long long>(plan.shape.mail));
  Tree master;
  if (!LayOutTree(settings.scratch_dir, plan.shape, &master, &error)) {
    row.check.Fault(error);
    RemoveTree(master);
    return row;
  }

  std::vector<Change> mail_changes, user_changes;
  Tree last_purged;  // the purge's result of the latest pair
  for (int pair = 1; pair <= settings.pairs; ++pair) {
    const std::string label = "pair " + std::to_string(pair) + ": ";
    Tree purge_tree, base_tree, bound_tree;
    const bool floor = plan.base == Base::kFloor;
    bool copied = CopyTree(master, settings.scratch_dir, &purge_tree, &error);
    if (copied && floor) {
      copied = CopyDataFiles(master, settings.scratch_dir, &base_tree, &error) &&
               CopyDataFiles(master, settings.scratch_dir, &bound_tree, &error);
    }
    if (!copied) {
      row.check.Fault(label + error);
      for (const Tree* t : {&purge_tree, &base_tree, &bound_tree}) RemoveTree(*t);
      break;
    }

    PairFigures figures;
    bool purge_finished = false;
    const auto purge_step = [&] {
      Warm(purge_tree);
      figures.purge =
          RunPurge(settings.spawner, settings.tpurg, settings.timeout_seconds, purge_tree);
      const Check check = CheckResult(purge_tree, figures.purge, settings.timeout_seconds);
      if (pair == 1) {
        row.check.users_removed = check.users_removed;
        row.check.mail_flagged = check.mail_flagged;
        row.check.expected_removed = check.expected_removed;
      }
      AddFaults(check, label, row.check);
      purge_finished = figures.purge.started && !figures.purge.timed_out;
      // The floor writes what the first purge changed; every purge is
      // checked against the same expected result, so it holds for all.
      if (pair == 1 && purge_finished && floor) {
        if (!ChangedRecords(master.mail_file, purge_tree.mail_file, kMailLength, &mail_changes,
                            &error) ||
            !ChangedRecords(master.user_file, purge_tree.user_file, kUserLength, &user_changes,
                            &error)) {
          row.check.Fault(label + error);
        }
        row.changed_records = static_cast<int64_t>(mail_changes.size() + user_changes.size());
      }
    };
    const auto base_steps = [&] {
      if (floor) {
        Warm(base_tree);
        const StepTime step = WriteFloorOnce(FilesOf(base_tree, mail_changes, user_changes));
        figures.base_seconds = step.seconds;
        figures.base_write_bytes = step.write_bytes;
        figures.base_disk_bytes = step.disk_write_bytes;
        Warm(bound_tree);
        const StepTime bound = RewriteSequentially(FilesOf(bound_tree, mail_changes, user_changes));
        figures.bound_seconds = bound.seconds;
        figures.bound_write_bytes = bound.write_bytes;
        figures.bound_disk_bytes = bound.disk_write_bytes;
        if (step.seconds < 0 || bound.seconds < 0) {
          row.check.Fault(label + "the write floor or the bound could not be measured");
        }
      } else {
        Warm(purge_tree);
        const StepTime step = ReadOnce({purge_tree.user_file, purge_tree.mail_file});
        figures.base_seconds = step.seconds;
        figures.base_write_bytes = step.write_bytes;
        figures.base_disk_bytes = step.disk_write_bytes;
      }
    };
    // The purge first in odd pairs, last in even ones, so neither side
    // always runs after the other; the first pair's purge tells the floor
    // what to write.
    std::fprintf(stderr, "[%s] pair %d of %d...\n", name, pair, settings.pairs);
    if (pair % 2 == 1) {
      purge_step();
      if (purge_finished) base_steps();
    } else {
      base_steps();
      purge_step();
    }
    if (purge_finished && floor &&
        (!SameBytes(base_tree.mail_file, purge_tree.mail_file) ||
         !SameBytes(base_tree.user_file, purge_tree.user_file) ||
         !SameBytes(bound_tree.mail_file, purge_tree.mail_file) ||
         !SameBytes(bound_tree.user_file, purge_tree.user_file))) {
      row.check.Fault(label + "the write floor's or the bound's files differ from the purged ones");
    }
    std::fprintf(stderr, "[%s]   purge %.3f s, %s %.3f s, bound %.3f s\n", name,
                 figures.purge.wall_seconds, floor ? "floor" : "read", figures.base_seconds,
                 figures.bound_seconds);
    row.pairs.push_back(figures);
    RemoveTree(base_tree);
    RemoveTree(bound_tree);
    if (settings.keep && pair == settings.pairs) {
      last_purged = purge_tree;
    } else {
      RemoveTree(purge_tree);
    }
    if (!purge_finished) break;
  }

  if (!settings.strace.empty() && row.check.pass) {
    std::fprintf(stderr, "[%s] counting the system calls of one more purge under strace...\n",
                 name);
    Tree traced;
    if (CopyTree(master, settings.scratch_dir, &traced, &error)) {
      Warm(traced);
      const std::string summary = traced.root + "/strace-summary.txt";
      const PurgeRun run = RunPurge(settings.spawner, settings.tpurg, settings.timeout_seconds,
                                    traced, {settings.strace, "-f", "-c", "-o", summary});
      if (run.started && !run.timed_out && run.exit_status == 0) {
        row.calls = ReadStraceSummary(summary);
      }
    } else {
      std::fprintf(stderr, "purge_bench: %s\n", error.c_str());
    }
    RemoveTree(traced);
  }
  if (settings.keep) {
    std::fprintf(stderr, "[%s] generated tree kept in %s, the last purged one in %s\n", name,
                 master.root.c_str(), last_purged.root.c_str());
  } else {
    RemoveTree(master);
  }
  return row;
}
