# The service agent: lyrics and ads requests, tracking pixels.
target_sources(cantilo_service PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/cantilo-agent.cpp)
target_link_libraries(cantilo_service PUBLIC cantilo_settings)
