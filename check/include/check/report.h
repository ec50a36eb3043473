// SPDX-License-Identifier: ISC
// The report of a checked command file: a table for people, or JSON lines
// with the same figures for scripts.
#pragma once

#include <cstdio>

#include "check/command_check.h"

namespace check {

// The table: a header, one row per line, then the summary.
void print_table_header(std::FILE* out);
void print_table_row(std::FILE* out, const LineCheck& check);
void print_table_summary(std::FILE* out, const FileSummary& summary);

// One JSON object per line: {"kind":"line",...} for each row and a last
// {"kind":"summary",...}; numbers are printed as in the table, figures that
// a missing line lacks as null, and every flag that applies as true. A
// rejected line has only its line, its problem and its verdict.
void print_json_row(std::FILE* out, const LineCheck& check);
void print_json_summary(std::FILE* out, const FileSummary& summary);

// The whole report: the table, or the JSON lines when json is set.
void print_report(std::FILE* out, const LineCheck* checks, int count, const FileSummary& summary,
                  bool json);

// How the failed runs of check ended, e.g. "2 timed out, 1 exit status 3",
// into out (size bytes, cut to fit); empty when none failed.
void describe_failures(const LineCheck& check, char* out, std::size_t size);

// Progress on a terminal: which run (pass, from 1) of which row is being
// made, or with pass 0 whose figures are being reckoned, on one line that
// the next call or clear_progress overwrites.
void print_progress(std::FILE* out, int pass, int passes, int index, int count,
                    const char* command_string);
void clear_progress(std::FILE* out);

}  // namespace check
