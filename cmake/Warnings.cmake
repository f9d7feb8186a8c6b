set(QFX_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wcast-qual -Wnon-virtual-dtor -Wold-style-cast
    -Wundef -Wdouble-promotion)
if(QFX_WERROR)
  list(APPEND QFX_WARNINGS -Werror)
endif()
