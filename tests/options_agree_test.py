#!/usr/bin/env python3
"""Checks that a program's --help, its manual page and its bash completion
name the same options, so that none of them falls behind the others, and that
--version has its form.

    tests/options_agree_test.py PROGRAM MANPAGE_MD COMPLETION VERSION

PROGRAM is the built program, MANPAGE_MD its page in man/, COMPLETION the
bash completion file, VERSION the project's version ("0.1.0").
"""
import os
import re
import subprocess
import sys
import tempfile

OPTION = re.compile(r"--[a-z][a-z-]*")
# "  --json FILE   write ..." in the list of --help.
HELP_LINE = re.compile(r"^\s+(--[a-z][a-z-]*)(?: ([A-Z]+))?(?:\s|$)")
# "**--json** *FILE*" that starts an entry of the page's OPTIONS.
MAN_ENTRY = re.compile(r"^\*\*(--[a-z][a-z-]*)\*\*(?: \*([A-Z]+)\*)?\s*$")

problems = []


def check(condition, message):
    if not condition:
        problems.append(message)


def help_options(program):
    """{option: value name or None} from the option list of --help."""
    text = subprocess.run([program, "--help"], capture_output=True, text=True,
                          check=True).stdout
    options = {}
    for line in text.splitlines():
        m = HELP_LINE.match(line)
        if m:
            options[m.group(1)] = m.group(2)
    check(options, "--help lists no options")
    for name in sorted(set(OPTION.findall(text)) - set(options)):
        problems.append("--help names %s but has no line for it in its list" % name)
    return options


def sections(markdown):
    """{heading: text} of the page's "# HEADING" sections."""
    found, name = {}, None
    for line in markdown.splitlines():
        if line.startswith("# "):
            name = line[2:].strip()
            found[name] = []
        elif name:
            found[name].append(line)
    return {key: "\n".join(lines) for key, lines in found.items()}


def check_manual(path, options):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    parts = sections(text)
    for heading in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS",
                    "ENVIRONMENT", "FILES", "EXAMPLES"):
        check(heading in parts, "%s: no section %s" % (path, heading))
    documented = {}
    for line in parts.get("OPTIONS", "").splitlines():
        m = MAN_ENTRY.match(line)
        if m:
            documented[m.group(1)] = m.group(2)
    for name, value in sorted(options.items()):
        if name not in documented:
            problems.append("%s: OPTIONS has no entry for %s" % (path, name))
        elif documented[name] != value:
            problems.append("%s: %s takes %s in --help but %s on the page"
                            % (path, name, value, documented[name]))
        check(name in parts.get("SYNOPSIS", ""), "%s: SYNOPSIS lacks %s" % (path, name))
    for name in sorted(set(OPTION.findall(text)) - set(options)):
        problems.append("%s: names %s, which --help does not list" % (path, name))


def completions(completion, program, words, cwd):
    """What the completion offers for the last of `words`, sorted."""
    script = r'''
source "$1" || exit 3
shift
spec=$(complete -p "$1") || exit 4
func=${spec#*-F }
func=${func%% *}
COMP_WORDS=("$@")
COMP_CWORD=$(($# - 1))
COMPREPLY=()
"$func" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
printf '%s\n' "${COMPREPLY[@]}"
'''
    run = subprocess.run(["bash", "--norc", "--noprofile", "-c", script, "bash", completion,
                          program] + words, cwd=cwd, capture_output=True, text=True)
    if run.returncode != 0:
        problems.append("%s: completing %s failed (%d): %s"
                        % (completion, " ".join(words), run.returncode, run.stderr.strip()))
        return []
    return sorted(line for line in run.stdout.split("\n") if line)


def check_completion(path, program, options):
    with tempfile.TemporaryDirectory() as folder:
        os.mkdir(os.path.join(folder, "folder"))
        open(os.path.join(folder, "file.txt"), "w").close()
        offered = completions(path, program, [""], folder)
        for name in sorted(set(options) - set(offered)):
            problems.append("%s: %s does not complete %s" % (path, program, name))
        for name in sorted(set(offered) - set(options)):
            problems.append("%s: %s completes %s, which --help does not list"
                            % (path, program, name))
        # What follows an option, as "--opt VALUE" and as "--opt=VALUE".
        expected = {"DIR": ["folder"], "FILE": ["file.txt", "folder"]}
        for name, value in sorted(options.items()):
            if value is None:
                continue
            want = expected.get(value, [])
            for words in ([name, ""], [name, "=", ""]):
                got = completions(path, program, words, folder)
                check(got == want, "%s: after %s %s completes %s, not %s"
                      % (path, " ".join(words[:-1]), value, got, want))


def check_version(program, version):
    name = os.path.basename(program)
    text = subprocess.run([program, "--version"], capture_output=True, text=True,
                          check=True).stdout
    form = r"%s %s( \(git [0-9a-f]{7,}(-dirty)?\))?\n" % (re.escape(name), re.escape(version))
    check(re.fullmatch(form, text), "--version printed %r, not \"%s %s (git COMMIT)\""
          % (text, name, version))


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    program, manual, completion = (os.path.abspath(arg) for arg in sys.argv[1:4])
    version = sys.argv[4]
    options = help_options(program)
    check_manual(manual, options)
    check_completion(completion, os.path.basename(program), options)
    check_version(program, version)
    for problem in problems:
        print("FAIL", problem)
    print("%s: %d options of --help; %d problems" % (os.path.basename(program), len(options),
                                                     len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
