# ZY_SANITIZE builds everything of ours with ASan and UBSan; a report ends the
# process so a test cannot pass over one.
if(ZY_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
