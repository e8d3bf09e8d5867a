# Brings up Tarvo's TUN mode. Runs elevated (Windows PowerShell 5.1).
#
# Starts tun2socks (TunBin) so that it creates the Wintun adapter "tarvo-tun"
# and forwards everything it receives to the core's SOCKS inbound (SocksAddr),
# gives the adapter an address and DNS servers, keeps the proxy servers
# (ServerIps, comma-separated IPv4 addresses) on the original default route and
# sends all other traffic into the adapter with two /1 routes per address
# family, which win over the default routes without touching them. IPv6 goes
# into the adapter too, so nothing goes around the tunnel. The adapter's DNS
# servers are never among the proxy servers: a server kept outside the tunnel
# would carry the DNS queries around it in the clear.
#
# Success: exit 0 and the lock file (LockFile) holds what tun-down.ps1 needs to
# undo it all. Failure: a line in the log beside the lock file (its path with
# the last extension replaced by ".up.log"), everything done so far undone, and
# one of the exit codes below.

param(
    [string]$TunBin = '',
    [string]$SocksAddr = '',
    [string]$ServerIps = '',
    [string]$LockFile = ''
)

$ErrorActionPreference = 'Stop'
Set-StrictMode -Version 2.0

$AdapterName = 'tarvo-tun'
$TunAddress = '198.18.0.1'
$TunPrefixLength = 15
$TunAddress6 = 'fdfe:dcba:9876::1'
$TunPrefixLength6 = 126
# The first two of these that no proxy server uses.
$DnsCandidates = @('1.1.1.1', '8.8.8.8', '9.9.9.9', '1.0.0.1', '8.8.4.4', '149.112.112.112')
$AdapterWaitSeconds = 20

# Exit codes. 88 and 99 belong to the elevated runner around this script.
$ExitBadParameters = 10
$ExitTunBinMissing = 11
$ExitNoDefaultRoute = 12
$ExitTun2socksFailed = 13
$ExitAdapterMissing = 14
$ExitAddressFailed = 15
$ExitServerRouteFailed = 16
$ExitTunRouteFailed = 17
$ExitDnsFailed = 18
$ExitLockFileFailed = 19
$ExitUnexpected = 20

$Utf8NoBom = New-Object System.Text.UTF8Encoding($false)
$script:UpLog = $null
$script:TunProcess = $null
$script:AddedRoutes = New-Object System.Collections.ArrayList

function Write-UpLog([string]$Message) {
    $line = '{0} {1}' -f (Get-Date -Format 'yyyy-MM-dd HH:mm:ss'), $Message
    if ($script:UpLog) {
        try { [System.IO.File]::AppendAllText($script:UpLog, $line + "`n", $Utf8NoBom) } catch { }
    }
}

# Takes back whatever this run has done so far, newest first.
function Undo-TunUp {
    for ($i = $script:AddedRoutes.Count - 1; $i -ge 0; $i--) {
        $route = $script:AddedRoutes[$i]
        Remove-NetRoute -DestinationPrefix $route.destinationPrefix -InterfaceIndex $route.interfaceIndex `
            -NextHop $route.nextHop -Confirm:$false -ErrorAction SilentlyContinue
        Write-UpLog "undo: removed route $($route.destinationPrefix) via $($route.nextHop) (if $($route.interfaceIndex))"
    }
    $script:AddedRoutes.Clear()
    if ($script:TunProcess -and -not $script:TunProcess.HasExited) {
        Stop-Process -Id $script:TunProcess.Id -Force -ErrorAction SilentlyContinue
        Write-UpLog "undo: stopped tun2socks (pid $($script:TunProcess.Id))"
    }
    if ($LockFile -and (Test-Path -LiteralPath $LockFile)) {
        Remove-Item -LiteralPath $LockFile -Force -ErrorAction SilentlyContinue
    }
}

function Stop-WithFailure([int]$Code, [string]$Message) {
    Write-UpLog "FAILED (exit $Code): $Message"
    Undo-TunUp
    Write-UpLog "gave up; exit $Code"
    exit $Code
}

function Add-Route([string]$Prefix, [int]$InterfaceIndex, [string]$NextHop) {
    New-NetRoute -DestinationPrefix $Prefix -InterfaceIndex $InterfaceIndex -NextHop $NextHop `
        -RouteMetric 1 -PolicyStore ActiveStore | Out-Null
    [void]$script:AddedRoutes.Add([ordered]@{
        destinationPrefix = $Prefix
        interfaceIndex = $InterfaceIndex
        nextHop = $NextHop
    })
    Write-UpLog "route $Prefix via $NextHop (if $InterfaceIndex)"
}

function Get-LogTail([string]$Path) {
    if (Test-Path -LiteralPath $Path) {
        return ((Get-Content -LiteralPath $Path -Tail 5 -ErrorAction SilentlyContinue) -join ' | ')
    }
    return ''
}

if (-not $LockFile) {
    # Without a lock file path there is nowhere to log either.
    exit $ExitBadParameters
}
$script:UpLog = [System.IO.Path]::ChangeExtension($LockFile, '.up.log')
try { [System.IO.File]::WriteAllText($script:UpLog, '', $Utf8NoBom) } catch { $script:UpLog = $null }
Write-UpLog "tun-up started: TunBin=$TunBin SocksAddr=$SocksAddr ServerIps=$ServerIps"

try {
    # --- Parameters -----------------------------------------------------------
    if (-not $SocksAddr) {
        Stop-WithFailure $ExitBadParameters 'SocksAddr is empty'
    }
    # Addresses of proxy servers keep a route outside the tunnel; loopback
    # ones need none but still count as valid.
    $serverAddresses = New-Object System.Collections.Generic.List[string]
    $validAddresses = 0
    foreach ($item in ($ServerIps -split ',')) {
        $candidate = $item.Trim()
        if (-not $candidate) { continue }
        $parsed = $null
        if (-not [System.Net.IPAddress]::TryParse($candidate, [ref]$parsed) -or
            $parsed.AddressFamily -ne [System.Net.Sockets.AddressFamily]::InterNetwork) {
            Write-UpLog "ignoring server address '$candidate': not an IPv4 address"
            continue
        }
        $validAddresses++
        $text = $parsed.ToString()
        if ($parsed.GetAddressBytes()[0] -eq 127) {
            Write-UpLog "server address $text is loopback and needs no route"
        } elseif (-not $serverAddresses.Contains($text)) {
            $serverAddresses.Add($text)
        }
    }
    if ($validAddresses -eq 0) {
        Stop-WithFailure $ExitBadParameters "ServerIps holds no IPv4 address: '$ServerIps'"
    }
    $TunDnsServers = @($DnsCandidates | Where-Object { -not $serverAddresses.Contains($_) } | Select-Object -First 2)
    if ($TunDnsServers.Count -eq 0) {
        Stop-WithFailure $ExitBadParameters 'every DNS server candidate is also a proxy server'
    }

    if (-not $TunBin -or -not (Test-Path -LiteralPath $TunBin -PathType Leaf)) {
        Stop-WithFailure $ExitTunBinMissing "tun2socks executable not found: '$TunBin'"
    }
    $TunBin = (Resolve-Path -LiteralPath $TunBin).ProviderPath
    $tunFolder = Split-Path -Parent $TunBin
    if (-not (Test-Path -LiteralPath (Join-Path $tunFolder 'wintun.dll'))) {
        Write-UpLog "warning: wintun.dll is not beside $TunBin; tun2socks needs it there or in System32"
    }

    # --- Leftovers of an earlier run ------------------------------------------
    if (Test-Path -LiteralPath $LockFile) {
        $down = Join-Path $PSScriptRoot 'tun-down.ps1'
        Write-UpLog 'a lock file of an earlier run exists; taking that tunnel down first'
        if (Test-Path -LiteralPath $down) {
            & $down -LockFile $LockFile
        }
        if (Test-Path -LiteralPath $LockFile) {
            Remove-Item -LiteralPath $LockFile -Force
        }
    }
    # A tun2socks left running would hold on to the adapter's name.
    $tunProcessName = [System.IO.Path]::GetFileNameWithoutExtension($TunBin)
    foreach ($leftover in @(Get-Process -Name $tunProcessName -ErrorAction SilentlyContinue)) {
        $leftoverPath = $null
        try { $leftoverPath = $leftover.MainModule.FileName } catch { }
        if ($leftoverPath -eq $TunBin) {
            Write-UpLog "stopping a tun2socks left running (pid $($leftover.Id))"
            Stop-Process -Id $leftover.Id -Force -ErrorAction SilentlyContinue
            Wait-Process -Id $leftover.Id -Timeout 5 -ErrorAction SilentlyContinue
        }
    }

    # --- The original default route -------------------------------------------
    $defaultRoute = $null
    try {
        $defaultRoute = Get-NetRoute -DestinationPrefix '0.0.0.0/0' -AddressFamily IPv4 -ErrorAction SilentlyContinue |
            Where-Object { $_.NextHop -ne '0.0.0.0' -and $_.InterfaceAlias -ne $AdapterName } |
            Sort-Object -Property @{ Expression = {
                $_.RouteMetric + (Get-NetIPInterface -InterfaceIndex $_.InterfaceIndex -AddressFamily IPv4).InterfaceMetric
            } } |
            Select-Object -First 1
    } catch {
        Stop-WithFailure $ExitNoDefaultRoute "cannot read the routing table: $($_.Exception.Message)"
    }
    if (-not $defaultRoute) {
        Stop-WithFailure $ExitNoDefaultRoute 'no IPv4 default route with a gateway; is the machine online?'
    }
    $originalGateway = [string]$defaultRoute.NextHop
    $originalIndex = [int]$defaultRoute.InterfaceIndex
    Write-UpLog "original default route: via $originalGateway on $($defaultRoute.InterfaceAlias) (if $originalIndex)"

    # --- tun2socks and the adapter --------------------------------------------
    $stdoutLog = [System.IO.Path]::ChangeExtension($LockFile, '.tun2socks.log')
    $stderrLog = [System.IO.Path]::ChangeExtension($LockFile, '.tun2socks.err.log')
    try {
        $script:TunProcess = Start-Process -FilePath $TunBin -WorkingDirectory $tunFolder -WindowStyle Hidden -PassThru `
            -ArgumentList @('-device', "tun://$AdapterName", '-proxy', "socks5://$SocksAddr", '-loglevel', 'warning') `
            -RedirectStandardOutput $stdoutLog -RedirectStandardError $stderrLog
        # Holding the handle keeps ExitCode readable after the process ends.
        $null = $script:TunProcess.Handle
    } catch {
        Stop-WithFailure $ExitTun2socksFailed "cannot start tun2socks: $($_.Exception.Message)"
    }
    Write-UpLog "tun2socks started (pid $($script:TunProcess.Id))"

    $adapter = $null
    $deadline = (Get-Date).AddSeconds($AdapterWaitSeconds)
    while (-not $adapter -and (Get-Date) -lt $deadline) {
        if ($script:TunProcess.HasExited) {
            Stop-WithFailure $ExitTun2socksFailed ("tun2socks ended with exit code $($script:TunProcess.ExitCode): " +
                (Get-LogTail $stderrLog) + ' ' + (Get-LogTail $stdoutLog))
        }
        $adapter = Get-NetAdapter -Name $AdapterName -ErrorAction SilentlyContinue
        if (-not $adapter) { Start-Sleep -Milliseconds 300 }
    }
    if (-not $adapter) {
        Stop-WithFailure $ExitAdapterMissing "the adapter '$AdapterName' did not appear within $AdapterWaitSeconds s"
    }
    $tunIndex = [int]$adapter.InterfaceIndex
    Write-UpLog "adapter $AdapterName is up (if $tunIndex)"

    try {
        Get-NetIPAddress -InterfaceIndex $tunIndex -AddressFamily IPv4 -ErrorAction SilentlyContinue |
            Remove-NetIPAddress -Confirm:$false -ErrorAction SilentlyContinue
        New-NetIPAddress -InterfaceIndex $tunIndex -IPAddress $TunAddress -PrefixLength $TunPrefixLength `
            -PolicyStore ActiveStore | Out-Null
    } catch {
        Stop-WithFailure $ExitAddressFailed "cannot give the adapter $TunAddress/$TunPrefixLength`: $($_.Exception.Message)"
    }
    Write-UpLog "adapter address $TunAddress/$TunPrefixLength"
    try {
        Get-NetIPAddress -InterfaceIndex $tunIndex -AddressFamily IPv6 -ErrorAction SilentlyContinue |
            Where-Object { $_.PrefixOrigin -ne 'WellKnown' } |
            Remove-NetIPAddress -Confirm:$false -ErrorAction SilentlyContinue
        New-NetIPAddress -InterfaceIndex $tunIndex -IPAddress $TunAddress6 -PrefixLength $TunPrefixLength6 `
            -PolicyStore ActiveStore | Out-Null
    } catch {
        Stop-WithFailure $ExitAddressFailed "cannot give the adapter $TunAddress6/$TunPrefixLength6`: $($_.Exception.Message)"
    }
    Write-UpLog "adapter address $TunAddress6/$TunPrefixLength6"

    # --- Routes: proxy servers outside the tunnel, everything else into it ------
    foreach ($address in $serverAddresses) {
        $prefix = "$address/32"
        $existing = Get-NetRoute -DestinationPrefix $prefix -InterfaceIndex $originalIndex -ErrorAction SilentlyContinue
        if ($existing) {
            Write-UpLog "route $prefix exists already; left as it is"
            continue
        }
        try {
            Add-Route $prefix $originalIndex $originalGateway
        } catch {
            Stop-WithFailure $ExitServerRouteFailed "cannot route $prefix via $originalGateway`: $($_.Exception.Message)"
        }
    }
    # IPv6 has no route around the tunnel: it goes to the core like IPv4, and
    # fails there when the node cannot carry it.
    $tunRoutes = @(@('0.0.0.0/1', '0.0.0.0'), @('128.0.0.0/1', '0.0.0.0'), @('::/1', '::'), @('8000::/1', '::'))
    foreach ($route in $tunRoutes) {
        try {
            Add-Route $route[0] $tunIndex $route[1]
        } catch {
            Stop-WithFailure $ExitTunRouteFailed "cannot route $($route[0]) into the adapter: $($_.Exception.Message)"
        }
    }

    # --- DNS ------------------------------------------------------------------
    try {
        Set-DnsClientServerAddress -InterfaceIndex $tunIndex -ServerAddresses $TunDnsServers
        # The lowest metric makes Windows ask the adapter's DNS servers first.
        Set-NetIPInterface -InterfaceIndex $tunIndex -AddressFamily IPv4 -InterfaceMetric 1
        Set-NetIPInterface -InterfaceIndex $tunIndex -AddressFamily IPv6 -InterfaceMetric 1
    } catch {
        Stop-WithFailure $ExitDnsFailed "cannot set the adapter's DNS servers: $($_.Exception.Message)"
    }
    Write-UpLog "DNS servers $($TunDnsServers -join ', ')"

    # --- The lock file: what tun-down.ps1 needs ---------------------------------
    $state = [ordered]@{
        version = 1
        adapterName = $AdapterName
        tunInterfaceIndex = $tunIndex
        tun2socksPid = $script:TunProcess.Id
        tun2socksPath = $TunBin
        originalGateway = $originalGateway
        originalInterfaceIndex = $originalIndex
        routes = @($script:AddedRoutes)
        createdAt = (Get-Date -Format o)
    }
    try {
        [System.IO.File]::WriteAllText($LockFile, (ConvertTo-Json -InputObject $state -Depth 4), $Utf8NoBom)
    } catch {
        Stop-WithFailure $ExitLockFileFailed "cannot write the lock file: $($_.Exception.Message)"
    }
    Write-UpLog 'tunnel is up'
    exit 0
} catch {
    Stop-WithFailure $ExitUnexpected ("unexpected error: $($_.Exception.Message) " + $_.InvocationInfo.PositionMessage)
}
