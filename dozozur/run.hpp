#pragma once

namespace zolvan::fetcher {

/// One run of the tool: parse the command line, open the database, fetch,
/// export, audit. Returns the process exit status.
int main(int argc, char **argv);

} // namespace zolvan::fetcher
