# A room is a folder of sources built as a library of its own, whose headers are included with
# the room's name: "record/trade_log.h", "feed/message.h". Each room has an include root of its
# own in the build tree, a folder holding one link named after the room that points at the
# room's sources, and only the room and the targets that link it see that root: an include of a
# room the including room does not link fails to compile, so the layering the links state is
# the layering the code can have.
function(zentravo_room_includes target room)
  set(root ${PROJECT_BINARY_DIR}/rooms/${room})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${room} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${root})
endfunction()
