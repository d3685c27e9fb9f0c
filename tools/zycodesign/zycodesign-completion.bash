# bash completion for zycodesign: its commands, the options of each, the
# values of --pinning and --fingerprints, and file names where files go.
# Installed as share/bash-completion/completions/zycodesign, which
# bash-completion loads the first time zycodesign is completed.

# The options of each command, as its --help lists them.
_zycodesign_options() {
    case $1 in
        '') echo --log --help -h --version ;;
        sign) echo --key --cert --chain --timestamp-url --timestamp-response \
            --timestamp-reserve --timestamp-timeout -o --output --help -h ;;
        verify) echo --fingerprints --pinning --trust-store --json --jobs --help -h ;;
        inspect) echo --trust-store --help -h ;;
    esac
}

# Succeeds when option $2 of command $1 takes a value.
_zycodesign_takes_value() {
    case $1:$2 in
        sign:--key | sign:--cert | sign:--chain | sign:--timestamp-url | \
            sign:--timestamp-response | sign:--timestamp-reserve | sign:--timestamp-timeout | \
            sign:-o | sign:--output) return 0 ;;
        verify:--fingerprints | verify:--pinning | verify:--trust-store | verify:--jobs) return 0 ;;
        inspect:--trust-store) return 0 ;;
    esac
    return 1
}

_zycodesign_files() {
    compopt -o filenames 2>/dev/null
    local IFS=$'\n'
    COMPREPLY+=($(compgen -f -- "$1"))
}

_zycodesign() {
    local cur=${COMP_WORDS[COMP_CWORD]} option=
    COMPREPLY=()
    # --name=VALUE: bash splits it into "--name", "=" and VALUE.
    if [[ $cur == = ]]; then
        option=${COMP_WORDS[COMP_CWORD - 1]}
        cur=
    elif ((COMP_CWORD > 1)) && [[ ${COMP_WORDS[COMP_CWORD - 1]} == = ]]; then
        option=${COMP_WORDS[COMP_CWORD - 2]}
    fi

    # The command, whether "--" has ended its options, and how many
    # operands it has before the word under the cursor.
    local command= ended= operands=0 i word
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ -z $command ]]; then
            [[ $word != -* ]] && command=$word
        elif [[ -z $ended && $word == -- ]]; then
            ended=1
        elif [[ -z $ended && $word == -* ]]; then
            # Skip the option's value, unless given as --name=VALUE.
            if _zycodesign_takes_value "$command" "$word" && ((i + 1 < COMP_CWORD)) &&
                [[ ${COMP_WORDS[i + 1]} != = ]]; then
                ((i++))
            fi
        elif [[ $word != = ]]; then
            ((operands++))
        fi
    done
    if [[ -z $option && -z $ended && -n $command ]] &&
        _zycodesign_takes_value "$command" "${COMP_WORDS[COMP_CWORD - 1]}"; then
        option=${COMP_WORDS[COMP_CWORD - 1]}
    fi

    if [[ -n $option ]]; then
        case $option in
            --pinning) COMPREPLY=($(compgen -W 'skip fingerprint attribute' -- "$cur")) ;;
            --fingerprints)
                COMPREPLY=($(compgen -W 'default' -- "$cur"))
                _zycodesign_files "$cur"
                ;;
            --timestamp-url | --timestamp-reserve | --timestamp-timeout | --jobs) ;;
            *) _zycodesign_files "$cur" ;;
        esac
    elif [[ -z $ended && $cur == -* ]]; then
        [[ $command == help ]] && return 0
        COMPREPLY=($(compgen -W "$(_zycodesign_options "$command")" -- "$cur"))
    elif [[ -z $command || ($command == help && $operands == 0) ]]; then
        COMPREPLY=($(compgen -W "sign verify inspect$([[ -z $command ]] && echo ' help')" \
            -- "$cur"))
    elif [[ $command != help ]]; then
        _zycodesign_files "$cur"
    fi
    return 0
}

complete -F _zycodesign zycodesign
