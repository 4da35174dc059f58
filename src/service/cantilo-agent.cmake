# The service agent: lyrics and ads requests, tracking pixels, and the
# reading of the services' answers.
target_sources(cantilo_service PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/cantilo-agent.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/cantilo-agent-answers.cpp)
target_link_libraries(cantilo_service PUBLIC cantilo_settings)
