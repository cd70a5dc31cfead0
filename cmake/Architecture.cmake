# The processor built for, named once for every use: STARTUP_ARCH as the
# tool chains name it (x86_64, aarch64, arm; the function orders in
# cmake/order/<arch>.txt), STARTUP_DEB_ARCH as Debian does (amd64, arm64,
# armhf) and STARTUP_DEB_TRIPLET, the directory under /usr/lib where
# Debian keeps that architecture's libraries (x86_64-linux-gnu,
# aarch64-linux-gnu, arm-linux-gnueabihf). A cross build names its target.
# Another processor keeps its own name in the first two and <name>-linux-gnu
# in the third.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(STARTUP_ARCH x86_64)
  set(STARTUP_DEB_ARCH amd64)
  set(STARTUP_DEB_TRIPLET x86_64-linux-gnu)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(STARTUP_ARCH aarch64)
  set(STARTUP_DEB_ARCH arm64)
  set(STARTUP_DEB_TRIPLET aarch64-linux-gnu)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
  set(STARTUP_ARCH arm)
  set(STARTUP_DEB_ARCH armhf)
  set(STARTUP_DEB_TRIPLET arm-linux-gnueabihf)
else()
  set(STARTUP_ARCH ${CMAKE_SYSTEM_PROCESSOR})
  set(STARTUP_DEB_ARCH ${CMAKE_SYSTEM_PROCESSOR})
  set(STARTUP_DEB_TRIPLET ${CMAKE_SYSTEM_PROCESSOR}-linux-gnu)
endif()
