/*
 * Measures one row by laying out a master tree and then running pairs of steps on copies of it,
 * collecting figures and faults in one RowResult. Within a pair, two lambdas do the work: one
 * purges and checks, the other times what the purge is compared with, and they share the pair's
 * figures and the change lists. The first pair's purge has to come first, since comparing its
 * files with the master gives the changes that the write floor and the sequential bound replay in
 * every pair. After the pairs, one more purge may run under strace, outside the timings.
 */
#include "tarn/bench/purge_bench_pairs.h"

#include <cstdio>
#include <filesystem>

#include "tarn/bench/purge_bench_floor.h"

namespace fs = std::filesystem;

namespace {

// An empty Root marks a tree that was not created, so trees can be passed here whether or not they
// were copied. The error_code overload keeps a failed removal from throwing out of the
// measurement.
void RemoveTree(const Tree& tree) {
  std::error_code ignored;
  if (!tree.Root.empty()) fs::remove_all(tree.Root, ignored);
}

// Reads the two data files once, so a timed step finds them in the cache.
void Warm(const Tree& tree) {
  ReadThrough(tree.UserFile);
  ReadThrough(tree.MailFile);
}

// Mail first, as the purge puts the flags on disk before it frees a slot.
std::vector<FloorFile> FilesOf(const Tree& tree, const std::vector<Change>& mail_changes,
                               const std::vector<Change>& user_changes) {
  // The entries point at the caller's lists, so both lists must outlive the timed step that uses
  // them.
  return {{tree.MailFile, &mail_changes}, {tree.UserFile, &user_changes}};
}

// Carries over only the faults, each behind the pair's label; the counts of `from` are left to the
// caller. A check that did not pass but names no fault still leaves a "failed" entry, so it cannot
// vanish from the row.
void AddFaults(const Check& from, const std::string& label, Check& into) {
  if (from.Pass) return;
  for (const std::string& fault : from.Faults) into.Fault(label + fault);
  if (from.Faults.empty()) into.Fault(label + "failed");
}

}  // namespace

RowResult MeasureRow(const BenchSettings& settings, const RowPlan& plan) {
  RowResult row;
  row.Plan = plan;
  const char* name = plan.Name.c_str();
  std::string error;
  std::fprintf(stderr, "[%s] laying out %lld users and %lld mail records...\n", name,
               static_cast<long long>(plan.Shape.Users), static_cast<long long>(plan.Shape.Mail));
  Tree master;
  if (!LayOutTree(settings.ScratchDir, plan.Shape, &master, &error)) {
    row.PurgeCheck.Fault(error);
    RemoveTree(master);
    return row;
  }

  // Declared outside the loop because the first pair fills them and later pairs write the same
  // changes again.
  std::vector<Change> mail_changes, user_changes;
  Tree last_purged;  // the purge's result of the latest pair
  for (int pair = 1; pair <= settings.Pairs; ++pair) {
    const std::string label = "pair " + std::to_string(pair) + ": ";
    Tree purge_tree, base_tree, bound_tree;
    const bool floor = plan.Baseline == Base::kFloor;
    // Only a floor row needs the second and third copy. In a read row their roots stay empty and
    // the removals below do nothing for them.
    bool copied = CopyTree(master, settings.ScratchDir, &purge_tree, &error);
    if (copied && floor) {
      copied = CopyDataFiles(master, settings.ScratchDir, &base_tree, &error) &&
               CopyDataFiles(master, settings.ScratchDir, &bound_tree, &error);
    }
    // Ends the row but keeps the pairs already measured. All three trees are removed, since some
    // may have been copied before the failure.
    if (!copied) {
      row.PurgeCheck.Fault(label + error);
      for (const Tree* t : {&purge_tree, &base_tree, &bound_tree}) RemoveTree(*t);
      break;
    }

    PairFigures figures;
    bool purge_finished = false;
    const auto purge_step = [&] {
      Warm(purge_tree);
      figures.Purge = RunPurge(settings.PurgeSpawner, settings.Tpurg, settings.TimeoutSeconds,
                               purge_tree, plan.Switches);
      const Check check = CheckResult(purge_tree, figures.Purge, settings.TimeoutSeconds);
      // The row reports the counts of the first pair; later pairs add only their faults.
      if (pair == 1) {
        row.PurgeCheck.UsersRemoved = check.UsersRemoved;
        row.PurgeCheck.MailFlagged = check.MailFlagged;
        row.PurgeCheck.ExpectedRemoved = check.ExpectedRemoved;
      }
      AddFaults(check, label, row.PurgeCheck);
      // Says only that the run ended by itself within its time; a nonzero exit status counts as
      // finished too.
      purge_finished = figures.Purge.Started && !figures.Purge.TimedOut;
      // The floor writes what the first purge changed; every purge is
      // checked against the same expected result, so it holds for all.
      if (pair == 1 && purge_finished && floor) {
        // The master is only ever copied from, so it still holds the state before the purge.
        if (!ChangedRecords(master.MailFile, purge_tree.MailFile, kMailLength, &mail_changes,
                            &error) ||
            !ChangedRecords(master.UserFile, purge_tree.UserFile, kUserLength, &user_changes,
                            &error)) {
          row.PurgeCheck.Fault(label + error);
        }
        row.ChangedRecords = static_cast<int64_t>(mail_changes.size() + user_changes.size());
      }
    };
    const auto base_steps = [&] {
      if (floor) {
        Warm(base_tree);
        // Each copy is warmed right before its own step, not both up front, so that the floor's
        // work does not come between the bound's warming and its timing.
        const StepTime step = WriteFloorOnce(FilesOf(base_tree, mail_changes, user_changes));
        figures.BaseSeconds = step.Seconds;
        figures.BaseWriteBytes = step.WriteBytes;
        figures.BaseDiskBytes = step.DiskWriteBytes;
        Warm(bound_tree);
        const StepTime bound = RewriteSequentially(FilesOf(bound_tree, mail_changes, user_changes));
        figures.BoundSeconds = bound.Seconds;
        figures.BoundWriteBytes = bound.WriteBytes;
        figures.BoundDiskBytes = bound.DiskWriteBytes;
        if (step.Seconds < 0 || bound.Seconds < 0) {
          row.PurgeCheck.Fault(label + "the write floor or the bound could not be measured");
        }
      } else {
        // A read row has no copy for this side, so it reads the purge's own tree: after the purge
        // in odd pairs, before it in even ones.
        Warm(purge_tree);
        const StepTime step = ReadOnce({purge_tree.UserFile, purge_tree.MailFile});
        figures.BaseSeconds = step.Seconds;
        figures.BaseWriteBytes = step.WriteBytes;
        figures.BaseDiskBytes = step.DiskWriteBytes;
      }
    };
    // The purge first in odd pairs, last in even ones, so neither side
    // always runs after the other; the first pair's purge tells the floor
    // what to write.
    std::fprintf(stderr, "[%s] pair %d of %d...\n", name, pair, settings.Pairs);
    if (pair % 2 == 1) {
      purge_step();
      // When an odd pair's purge does not finish, the other side is skipped and its figures stay
      // at -1.
      if (purge_finished) base_steps();
    } else {
      base_steps();
      purge_step();
    }
    // Confirms that the floor and the bound ended with the same files as this pair's purge, so
    // their times stand for the same result. From the second pair on, this also compares the purge
    // with the first one's changes.
    if (purge_finished && floor &&
        (!SameBytes(base_tree.MailFile, purge_tree.MailFile) ||
         !SameBytes(base_tree.UserFile, purge_tree.UserFile) ||
         !SameBytes(bound_tree.MailFile, purge_tree.MailFile) ||
         !SameBytes(bound_tree.UserFile, purge_tree.UserFile))) {
      row.PurgeCheck.Fault(label +
                           "the write floor's or the bound's files differ from the purged ones");
    }
    std::fprintf(stderr, "[%s]   purge %.3f s, %s %.3f s, bound %.3f s\n", name,
                 figures.Purge.WallSeconds, floor ? "floor" : "read", figures.BaseSeconds,
                 figures.BoundSeconds);
    // Stored even when the pair had a fault, so an unfinished purge still shows its figures.
    row.Pairs.push_back(figures);
    RemoveTree(base_tree);
    RemoveTree(bound_tree);
    if (settings.Keep && pair == settings.Pairs) {
      last_purged = purge_tree;
    } else {
      RemoveTree(purge_tree);
    }
    // Another pair could cost the whole timeout again, so an unfinished purge ends the row.
    if (!purge_finished) break;
  }

  if (!settings.Strace.empty() && row.PurgeCheck.Pass) {
    std::fprintf(stderr, "[%s] counting the system calls of one more purge under strace...\n",
                 name);
    Tree traced;
    if (CopyTree(master, settings.ScratchDir, &traced, &error)) {
      Warm(traced);
      const std::string summary = traced.Root + "/strace-summary.txt";
      // The summary lies inside the traced tree, so it must be read before that tree is removed.
      // This run's times are not stored, as tracing slows the purge.
      const PurgeRun run =
          RunPurge(settings.PurgeSpawner, settings.Tpurg, settings.TimeoutSeconds, traced,
                   plan.Switches, {settings.Strace, "-f", "-c", "-o", summary});
      if (run.Started && !run.TimedOut && run.ExitStatus == 0) {
        row.Calls = ReadStraceSummary(summary);
      }
    } else {
      // Only reported, not a fault of the row: its pairs are already measured, and Calls keeps its
      // total of -1.
      std::fprintf(stderr, "purge_bench: %s\n", error.c_str());
    }
    RemoveTree(traced);
  }
  if (settings.Keep) {
    std::fprintf(stderr, "[%s] generated tree kept in %s, the last purged one in %s\n", name,
                 master.Root.c_str(), last_purged.Root.c_str());
  } else {
    RemoveTree(master);
  }
  return row;
}
