// The jobs on a volume's bad marks that the task language has no keyword
// for; the runner hands a task to one when its settings name it.
#pragma once

#include <cstdint>

#include "task/job_settings.h"

struct Ttask_mark;

// Each job works on the task's volume and gives the task's result: 0 done;
// 1 refused or (restore, mark_blocks) some clusters or blocks not marked; -1
// the volume cannot be opened; otherwise a failure.

// Writes the list of bad clusters to the backup file (task/backup_job.cpp).
int32_t run_backup_job(Ttask_mark* task);
// Marks bad again the clusters a backup lists (task/restore_job.cpp).
int32_t run_restore_job(Ttask_mark* task);
// Collects the runs of bad clusters for the caller (task/bad_runs_job.cpp).
int32_t run_bad_runs_job(Ttask_mark* task);
// Marks bad the clusters a list of blocks touches (task/mark_blocks_job.cpp).
int32_t run_mark_blocks_job(Ttask_mark* task);
