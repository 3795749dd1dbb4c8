// The parser's volume-name query starts as the system's answer.
#include "platform/volume_name.h"
#include "task/task_parser.h"

volume_name_query_fn volume_name_query = volume_name_for_mount_point;
