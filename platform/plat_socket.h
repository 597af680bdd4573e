// Stand-in for the platform's local-socket library: stream sockets in the
// Linux abstract namespace, and who may connect to the daemon's sockets.
#pragma once
#include <sys/types.h>

#define ANDROID_SOCKET_NAMESPACE_ABSTRACT 0

// Binds s to the abstract name; 0 or -1 with errno.
int socket_local_server_bind(int s, const char* name, int namespace_id);
// Connects fd to the abstract name; 0 or -1 with errno.
int socket_local_client_connect(int fd, const char* name, int namespace_id, int type);

// The user id of the application framework, the only peer the daemon's
// framework sockets accept: KSTD_FRAMEWORK_UID, else the platform's
// system user (1000).
uid_t plat_framework_uid(void);
#define PLAT_FRAMEWORK_UID_DEFAULT 1000
// The peer's user id of a connected local socket; -1 when unknown.
int plat_socket_peer_uid(int fd, uid_t* p_uid);
