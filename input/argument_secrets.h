// Passwords that a command line names, hidden from other processes.
#pragma once

namespace ballplate {

// Overwrites with 'x', in the arguments' own memory, every password of a
// PostgreSQL URI among the arguments (argv[1] on): the one after "user:" in
// "postgresql://user:PASSWORD@host/db" and the value of "password=" in its
// query; the scheme "postgresql://" or "postgres://" in any case, anywhere in
// an argument ("--history=postgresql://..."). /proc/PID/cmdline then shows
// the x's. The program copies its arguments before it calls this, first thing
// in main(). Whether the secret stays visible for the moment before is beyond
// a program's reach: a password in the environment (PGPASSWORD) or a
// password file is the safe way.
void HideArgumentSecrets(int argc, char** argv);

}  // namespace ballplate
