# bash completion for corvelan: the long options and the DOS-style switches,
# both read from `corvelan --help` so that they never fall behind the program.

_corvelan_help_words() {
    # $1: the sed pattern of one kind of row in the help text
    "${COMP_WORDS[0]}" --help 2>/dev/null | sed -n "$1"
}

_corvelan() {
    local line=${COMP_LINE:0:COMP_POINT}
    local cur=${line##*[[:space:]]}
    local word
    # After a lone "--" every word is a file mask.
    for word in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
        if [[ $word == -- ]]; then
            COMPREPLY=($(compgen -f -- "$cur"))
            return
        fi
    done

    local candidates=()
    case $cur in
        --*=*)
            # The value of --yara=FILE, --scan=PATH and the like: a path.
            local name=${cur%%=*}
            local file
            while IFS= read -r file; do
                candidates+=("$name=$file")
            done < <(compgen -f -- "${cur#*=}")
            ;;
        --*)
            candidates=($(compgen -W "$(_corvelan_help_words 's/^  \(--[a-z-]*=\{0,1\}\).*/\1/p')" -- "$cur"))
            [[ ${#candidates[@]} -eq 1 && ${candidates[0]} == *= ]] && compopt -o nospace 2>/dev/null
            ;;
        /*/* | -*/*)
            candidates=($(compgen -f -- "$cur"))
            ;;
        [/-]*)
            local switches
            switches=$(_corvelan_help_words 's/^  \/\([A-Z][A-Z]*\).*/\1/p')
            # Keywords match in any case; they are offered as the help writes them.
            local typed=${cur:1}
            candidates=($(compgen -P "${cur:0:1}" -W "$switches" -- "${typed^^}"))
            candidates+=($(compgen -f -- "$cur"))
            ;;
        *)
            candidates=($(compgen -f -- "$cur"))
            ;;
    esac

    # Bash replaces only what follows the last word-break character ("=" or
    # ":"), so the candidates lose what comes before it.
    local kept=${cur%"${cur##*[=:]}"}
    if [[ -n $kept && $COMP_WORDBREAKS == *"${kept: -1}"* ]]; then
        candidates=("${candidates[@]#"$kept"}")
    fi
    COMPREPLY=("${candidates[@]}")
}

complete -o filenames -F _corvelan corvelan
