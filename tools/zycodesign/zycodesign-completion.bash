# bash completion for zycodesign: its commands, the options of each, the
# values of --pinning and --fingerprints, variable names for --key-pass-env,
# the codes and reason ids after explain (as 'zycodesign explain --list'
# gives them), and file names where files go.
# Installed as share/bash-completion/completions/zycodesign, which
# bash-completion loads the first time zycodesign is completed.

# The options of each command, as its --help lists them; a trailing '='
# marks an option that takes a value.
_zycodesign_option_table() {
    case $1 in
        '') echo --log --help -h --version ;;
        sign) echo --key= --cert= --chain= --trust-store= --key-pass-file= --key-pass-env= \
            --pkcs11-module= --timestamp-url= --timestamp-response= --timestamp-reserve= \
            --timestamp-timeout= --timestamp-ca= --timestamp-optional --embed-revocation \
            --revocation-evidence= -o= --output= --help -h ;;
        prepare) echo --cert= --chain= --trust-store= --timestamp-reserve= --timestamp-query= \
            --no-timestamp --digest-out= --embed-revocation --revocation-evidence= \
            --timestamp-chain= -o= --output= --help -h ;;
        attach) echo --timestamp-response= --no-timestamp --digest-out= --signature= \
            --trust-store= -o= --output= --help -h ;;
        verify) echo --fingerprints= --pinning= --trust-store= --policy= --require-leaf= \
            --require-root= --require-subject= --require-issuer= --require-eku= \
            --require-policy= --require-timestamp --crl= --ocsp-response= --check-revocation --json -v \
            --verbose --jobs= -r --recursive --all-files --files-from= -0 --null --summary \
            --progress --help -h ;;
        exec) echo --fingerprints= --pinning= --trust-store= --policy= --require-leaf= \
            --require-root= --require-subject= --require-issuer= --require-eku= \
            --require-policy= --require-timestamp --crl= --ocsp-response= --check-revocation --in-place \
            --max-snapshot= --help -h ;;
        inspect) echo --fingerprints= --pinning= --trust-store= --policy= --require-leaf= \
            --require-root= --require-subject= --require-issuer= --require-eku= \
            --require-policy= --require-timestamp --crl= --ocsp-response= --check-revocation --json --help -h ;;
        explain) echo --list --help -h ;;
        policy) echo --help -h ;;
    esac
}

_zycodesign_options() {
    local options
    options=$(_zycodesign_option_table "$1")
    echo "${options//=/}"
}

# Succeeds when option $2 of command $1 takes a value.
_zycodesign_takes_value() {
    [[ " $(_zycodesign_option_table "$1") " == *" $2= "* ]]
}

_zycodesign_commands="sign prepare attach verify exec inspect explain policy"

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
            # Everything after the program exec runs is the program's.
            [[ $command == exec ]] && ended=1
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
            --key-pass-env) COMPREPLY=($(compgen -v -- "$cur")) ;;
            --timestamp-url | --timestamp-reserve | --timestamp-timeout | --jobs) ;;
            --max-snapshot) ;;
            --require-leaf | --require-root | --require-subject | --require-issuer) ;;
            --require-policy) ;;
            --require-eku)
                COMPREPLY=($(compgen -W 'codeSigning timeStamping anyExtendedKeyUsage' -- "$cur"))
                ;;
            *) _zycodesign_files "$cur" ;;
        esac
    elif [[ -z $ended && $cur == -* ]]; then
        [[ $command == help ]] && return 0
        COMPREPLY=($(compgen -W "$(_zycodesign_options "$command")" -- "$cur"))
    elif [[ $command == policy && $operands == 0 ]]; then
        COMPREPLY=($(compgen -W 'check from' -- "$cur"))
    elif [[ -z $command || ($command == help && $operands == 0) ]]; then
        COMPREPLY=($(compgen -W "$_zycodesign_commands$([[ -z $command ]] && echo ' help')" \
            -- "$cur"))
    elif [[ $command == explain ]]; then
        ((operands == 0)) &&
            COMPREPLY=($(compgen -W "$("${COMP_WORDS[0]}" explain --list 2>/dev/null)" -- "$cur"))
    elif [[ $command != help ]]; then
        _zycodesign_files "$cur"
    fi
    return 0
}

complete -F _zycodesign zycodesign
