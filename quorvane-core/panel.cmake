file(GLOB QUORVANE_PANEL_SOURCES CONFIGURE_DEPENDS
  "${CMAKE_CURRENT_SOURCE_DIR}/quorvane-core/src/panel/*.cpp")
target_sources(quorvane_core PRIVATE ${QUORVANE_PANEL_SOURCES})
