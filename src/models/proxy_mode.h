#pragma once

// How traffic is steered to the core: the PAC file, the system proxy, or the
// TUN adapter. Stored as "pac", "global", "tun".
enum class ProxyMode { pac, global, tun };
