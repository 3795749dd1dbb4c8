// What the jobs write about a volume: the header of a backup of its bad
// marks, the automatic backup's file, and a failure's line in the task log.
#pragma once

#include <string>
#include <vector>

#include "engine/refusal_texts.h"
#include "fat32/partition_fat32.h"
#include "platform/system_failure.h"
#include "task/backup_file.h"

// Writes a job's failure to the task log and records it with what the
// partition met.
void log_job_refusal(krPartitionFAT32& partition, refusal_reason reason);

// The header of a backup of the volume (volume_id as the task names it),
// with the given runs.
bad_cluster_backup describe_volume(const krPartitionFAT32& partition, const std::wstring& volume_id,
                                   std::vector<cluster_run> runs);

// The automatic backup before freeing: a new file in the state folder named
// from the serial number and the time; path is the file (or the folder).
// Success, or why not.
system_failure write_automatic_backup(const bad_cluster_backup& backup, std::string& path);
