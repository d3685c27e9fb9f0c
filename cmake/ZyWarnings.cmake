# zy_warnings(<target>): the project's own code builds without warnings.
function(zy_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror)
endfunction()
