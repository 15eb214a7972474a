# Writes the bash completion of tessavid-cli from TEMPLATE to OUTPUT with the options of
# CLI's --help: every option of the option column, and apart those that take a value
# (written as "--size WxH": one space, then the value's name).
#   cmake -DCLI=... -DTEMPLATE=... -DOUTPUT=... -P completion.cmake
execute_process(COMMAND ${CLI} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${CLI} --help failed (${status})")
endif()

# The option column: two spaces then "-x, --name", or six spaces then "--name".
string(REGEX MATCHALL "\n  (-[A-Za-z0-9], |    )--[a-z][-a-z]*( [^ \n])?" entries "${help}")
set(options)
set(with_value)
foreach(entry ${entries})
  string(REGEX MATCHALL "-[A-Za-z0-9]|--[a-z][-a-z]*" names "${entry}")
  list(APPEND options ${names})
  if(entry MATCHES " [^ \n]$")
    list(APPEND with_value ${names})
  endif()
endforeach()
if(NOT options MATCHES "--help")
  message(FATAL_ERROR "No options found in the --help text of ${CLI}")
endif()
list(REMOVE_DUPLICATES options)
list(REMOVE_DUPLICATES with_value)
list(JOIN options " " TESSAVID_CLI_OPTIONS)
list(JOIN with_value "|" TESSAVID_CLI_VALUE_OPTIONS)
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
