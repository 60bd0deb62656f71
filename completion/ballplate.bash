# bash completion for ballmap, platewatch, ballplate-trend and ballplate-history  -*- shell-script -*-
# Installed once under each program's name, so that bash-completion loads it
# when any of them is completed. The options are those of --help
# (tests/options_agree_test.py keeps them the same).

_ballplate()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    # "--json=FILE": bash splits the word at "=" into "--json", "=", "FILE".
    if [[ $cur == = ]]; then
        cur=
    elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    fi

    case $prev in
        --dir)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -d -- "$cur")
            return
            ;;
        --json | --csv | --pdf | --svg | --png | --record | --geometry-page | --html | --config)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return
            ;;
        --dpi | --machine | --plate | --measured-at | --history | --program | --since | \
            --until | --baseline | --baseline-since | --baseline-until | --lambda | --ewma-l | \
            --sphere | --pair | --cusum-k | --cusum-h | --interval | --uncertainty | --plate-cte | \
            --plate-temperature)
            COMPREPLY=()
            return
            ;;
    esac

    # The history's upkeep: its commands, then each command's options.
    if [[ ${COMP_WORDS[0]##*/} == ballplate-history ]]; then
        local words='list show copy amend verify export --history --help --version'
        case " ${COMP_WORDS[*]:1:COMP_CWORD-1} " in
            *" list "*) words='--machine --program --since --until --audit' ;;
            *" copy "*) words='--machine --program --since --until' ;;
            *" amend "*) words='--machine --plate --measured-at' ;;
            *" export "*) words='--csv --json --rows --machine --program --since --until' ;;
            *" show "* | *" verify "*) words= ;;
        esac
        mapfile -t COMPREPLY < <(compgen -W "$words" -- "$cur")
        return
    fi

    if [[ ${COMP_WORDS[0]##*/} == ballplate-trend ]]; then
        mapfile -t COMPREPLY < <(compgen -W '--history --machine --program --since --until
            --baseline --baseline-since --baseline-until --lambda --ewma-l --cusum-k --cusum-h
            --interval --signals --sphere --pair --png --svg --pdf --csv --json --html --dpi
            --help --version' -- "$cur")
        return
    fi

    local options='--dir --dpi --json --csv --pdf --svg --png --summary --strict --record
        --annotate --machine --plate --measured-at --history --uncertainty --verdict-exit
        --plate-cte --plate-temperature --config --help --version'
    # Ballmap alone fits the plate's geometry.
    [[ ${COMP_WORDS[0]##*/} == ballmap ]] && options+=' --geometry --geometry-page'
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
} &&
    complete -F _ballplate ballmap platewatch ballplate-trend ballplate-history

# ex: filetype=sh
