<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>AccountDialog</name>
    <message>
        <source>账户信息</source>
        <translation>Account</translation>
    </message>
    <message>
        <source>用户</source>
        <translation>User</translation>
    </message>
    <message>
        <source>订阅生效中</source>
        <translation>Subscription active</translation>
    </message>
    <message>
        <source>尚未订阅</source>
        <translation>Not subscribed</translation>
    </message>
    <message>
        <source>套餐: %1</source>
        <translation>Plan: %1</translation>
    </message>
    <message>
        <source>到期: %1</source>
        <translation>Expires: %1</translation>
    </message>
    <message>
        <source>退出登录</source>
        <translation>Log out</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
</context>
<context>
    <name>AccountPage</name>
    <message>
        <source>暂无订阅信息</source>
        <translation>No subscription information</translation>
    </message>
    <message>
        <source>套餐: %1</source>
        <translation>Plan: %1</translation>
    </message>
    <message>
        <source>到期</source>
        <translation>Expires</translation>
    </message>
    <message>
        <source>生效中</source>
        <translation>Active</translation>
    </message>
    <message>
        <source>已过期</source>
        <translation>Expired</translation>
    </message>
    <message>
        <source>我的账户</source>
        <translation>My account</translation>
    </message>
    <message>
        <source>刷新</source>
        <translation>Refresh</translation>
    </message>
    <message>
        <source>账户</source>
        <translation>Account</translation>
    </message>
    <message>
        <source>用户名</source>
        <translation>Username</translation>
    </message>
    <message>
        <source>昵称</source>
        <translation>Nickname</translation>
    </message>
    <message>
        <source>邮箱</source>
        <translation>Email</translation>
    </message>
    <message>
        <source>订阅状态</source>
        <translation>Subscription</translation>
    </message>
    <message>
        <source>设备管理</source>
        <translation>Devices</translation>
    </message>
    <message>
        <source>续费 / 升级套餐</source>
        <translation>Renew / upgrade</translation>
    </message>
    <message>
        <source>订阅套餐</source>
        <translation>Subscribe</translation>
    </message>
    <message>
        <source>退出登录</source>
        <translation>Log out</translation>
    </message>
</context>
<context>
    <name>AlreadyRunningNotice</name>
    <message>
        <source>tarvo 已在运行中，请勿重复启动！</source>
        <translation>Tarvo is already running.</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
</context>
<context>
    <name>AppShell</name>
    <message>
        <source>发现新版本 %1，可在“设置”中更新</source>
        <translation>Version %1 is available; update it in Settings</translation>
    </message>
</context>
<context>
    <name>BusyButton</name>
    <message>
        <source>正在退出…</source>
        <translation>Logging out…</translation>
    </message>
</context>
<context>
    <name>ClipboardImporter</name>
    <message>
        <source>剪贴板中没有可导入的节点或订阅链接</source>
        <translation>No nodes or subscription link on the clipboard</translation>
    </message>
    <message>
        <source>剪贴板内容过大，未导入</source>
        <translation>Clipboard content too large; nothing imported</translation>
    </message>
    <message>
        <source>导入失败: %1</source>
        <translation>Import failed: %1</translation>
    </message>
    <message>
        <source>将此链接设为自定义订阅？</source>
        <translation>Use this link as your subscription?</translation>
    </message>
    <message>
        <source>来自 %1 的订阅将替换当前的自定义订阅。</source>
        <translation>The subscription from %1 will replace your current custom subscription.</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>设为订阅</source>
        <translation>Use it</translation>
    </message>
    <message>
        <source>订阅保存失败: %1</source>
        <translation>Could not save the subscription: %1</translation>
    </message>
    <message>
        <source>订阅已保存并解析到节点列表</source>
        <translation>Subscription saved; its nodes are in the list</translation>
    </message>
    <message>
        <source>订阅解析失败，已恢复原订阅：%1</source>
        <translation>Could not read the subscription; the previous one is back: %1</translation>
    </message>
    <message>
        <source>订阅保存失败，已恢复原订阅: %1</source>
        <translation>Could not save the subscription; the previous one is back: %1</translation>
    </message>
    <message>
        <source>已删除节点</source>
        <translation>Node deleted</translation>
    </message>
    <message>
        <source>没有新节点可导入</source>
        <translation>No new nodes to import</translation>
    </message>
    <message numerus="yes">
        <source>已导入 %n 个节点</source>
        <translation>
            <numerusform>Imported %n node</numerusform>
            <numerusform>Imported %n nodes</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>，%n 个已存在</source>
        <translation>
            <numerusform>, %n already in the list</numerusform>
            <numerusform>, %n already in the list</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>，跳过 %n 行无效内容</source>
        <translation>
            <numerusform>, skipped %n invalid line</numerusform>
            <numerusform>, skipped %n invalid lines</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>CompatNotice</name>
    <message>
        <source>兼容性提示</source>
        <translation>Compatibility</translation>
    </message>
    <message>
        <source>请不要与 v2rayN、Clash、Shadowsocks 等其他代理软件同时运行。它们会争抢相同的本地端口（20808 / 20809）和 Windows 系统代理设置，导致任一方连接失败或无法上网。
TUN 模式下，请先关闭其他代理软件的 TUN / 虚拟网卡。使用问题联系%1</source>
        <translation>Do not run Tarvo alongside other proxy programs such as v2rayN, Clash or Shadowsocks. They compete for the same local ports (20808 / 20809) and the Windows system proxy, so either side may fail to connect or lose internet access.
Before using TUN mode, turn off the TUN / virtual adapter of other proxy programs. Questions: %1</translation>
    </message>
    <message>
        <source>TUN 模式可在 Windows 和 Linux 上使用（Linux 需要 nftables 和 polkit）。它会改动整台电脑的网络设置，这需要管理员权限，所以开启时系统会请求管理员密码。</source>
        <translation>TUN mode works on Windows and on Linux (Linux needs nftables and polkit). It changes the network settings of the whole computer, which takes administrator rights, so the system asks for an administrator password when it starts.</translation>
    </message>
</context>
<context>
    <name>CustomProxyDomainsTile</name>
    <message>
        <source>选 PAC 模式时生效：列表内的域名及其子域名会走代理。
一行一个域名，不加 http(s):// 前缀。</source>
        <translation>Used in PAC mode: these domains and their subdomains go through the proxy.
One domain per line, without http(s)://.</translation>
    </message>
    <message>
        <source>保存</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>保存中...</source>
        <translation>Saving...</translation>
    </message>
    <message>
        <source>保存失败: %1</source>
        <translation>Could not save: %1</translation>
    </message>
    <message numerus="yes">
        <source>已保存 %n 个自定义代理域名</source>
        <translation>
            <numerusform>Saved %n custom proxy domain</numerusform>
            <numerusform>Saved %n custom proxy domains</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>DeviceCard</name>
    <message>
        <source>未知设备</source>
        <translation>Unknown device</translation>
    </message>
    <message>
        <source>当前设备</source>
        <translation>This device</translation>
    </message>
    <message>
        <source>登录时间: %1</source>
        <translation>Logged in: %1</translation>
    </message>
    <message>
        <source>最后活跃: %1</source>
        <translation>Last active: %1</translation>
    </message>
    <message>
        <source>踢出设备</source>
        <translation>Sign out</translation>
    </message>
</context>
<context>
    <name>DeviceManagementPage</name>
    <message>
        <source>设备已踢出</source>
        <translation>Device signed out</translation>
    </message>
    <message numerus="yes">
        <source>已踢出 %n 个设备</source>
        <translation>
            <numerusform>%n device signed out</numerusform>
            <numerusform>%n devices signed out</numerusform>
        </translation>
    </message>
    <message>
        <source>确认踢出</source>
        <translation>Sign out device</translation>
    </message>
    <message>
        <source>确定要踢出设备 &quot;%1&quot; 吗？该设备的登录状态将失效。</source>
        <translation>Sign out &quot;%1&quot;? It will have to log in again.</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>踢出</source>
        <translation>Sign out</translation>
    </message>
    <message>
        <source>设备管理</source>
        <translation>Devices</translation>
    </message>
    <message>
        <source>踢出其他</source>
        <translation>Sign out others</translation>
    </message>
    <message>
        <source>重试</source>
        <translation>Retry</translation>
    </message>
    <message>
        <source>操作失败: %1</source>
        <translation>Failed: %1</translation>
    </message>
    <message>
        <source>加载失败: %1</source>
        <translation>Could not load: %1</translation>
    </message>
    <message>
        <source>已登录 %1/%2 台设备</source>
        <translation>Devices logged in: %1/%2</translation>
    </message>
    <message>
        <source>暂无在线设备</source>
        <translation>No devices online</translation>
    </message>
    <message>
        <source>如果刚登录，请点击右上角刷新或重新进入页面。</source>
        <translation>If you just logged in, refresh or open this page again.</translation>
    </message>
</context>
<context>
    <name>DnsTile</name>
    <message>
        <source>恢复默认</source>
        <translation>Default</translation>
    </message>
    <message>
        <source>远程 DNS（经节点）</source>
        <translation>Remote DNS (through the node)</translation>
    </message>
    <message>
        <source>解析经节点访问的域名：DoH 地址（https://…）或 IP 地址。</source>
        <translation>Resolves the names reached through the node: a DoH URL (https://…) or an IP address.</translation>
    </message>
    <message>
        <source>本地 DNS（直连）</source>
        <translation>Local DNS (direct)</translation>
    </message>
    <message>
        <source>解析直连的域名：IP 地址，可带端口；留空则用系统的 DNS。</source>
        <translation>Resolves the names reached directly: an IP address, with a port or not; empty for the system&apos;s DNS.</translation>
    </message>
    <message>
        <source>系统的 DNS</source>
        <translation>System DNS</translation>
    </message>
    <message>
        <source>保存</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>须为 https:// 开头的 DoH 地址或 IP 地址</source>
        <translation>Enter a DoH URL starting with https:// or an IP address</translation>
    </message>
    <message>
        <source>须为 IP 地址（可带端口），或留空</source>
        <translation>Enter an IP address (a port is optional), or leave it empty</translation>
    </message>
    <message>
        <source>DNS 设置已保存</source>
        <translation>DNS settings saved</translation>
    </message>
    <message>
        <source>远程 DNS 已恢复默认</source>
        <translation>Remote DNS set back to the default</translation>
    </message>
    <message>
        <source>本地 DNS 已恢复默认</source>
        <translation>Local DNS set back to the default</translation>
    </message>
    <message>
        <source>保存中...</source>
        <translation>Saving...</translation>
    </message>
    <message>
        <source>保存失败: %1</source>
        <translation>Could not save: %1</translation>
    </message>
</context>
<context>
    <name>FormField</name>
    <message>
        <source>显示密码</source>
        <translation>Show password</translation>
    </message>
    <message>
        <source>隐藏密码</source>
        <translation>Hide password</translation>
    </message>
</context>
<context>
    <name>HomePage</name>
    <message>
        <source>用户名</source>
        <translation>Username</translation>
    </message>
    <message>
        <source>邮箱</source>
        <translation>Email</translation>
    </message>
    <message>
        <source>密码</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>忘记密码？</source>
        <translation>Forgot password?</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>创建账号</source>
        <translation>Create account</translation>
    </message>
    <message>
        <source>欢迎回来</source>
        <translation>Welcome back</translation>
    </message>
    <message>
        <source>注册后会自动登录并保存到本机</source>
        <translation>You stay logged in on this computer</translation>
    </message>
    <message>
        <source>登录后解锁高速稳定线路</source>
        <translation>Log in for fast, stable servers</translation>
    </message>
    <message>
        <source>已有账号，去登录</source>
        <translation>Have an account? Log in</translation>
    </message>
    <message>
        <source>没有账号，去注册</source>
        <translation>No account? Sign up</translation>
    </message>
    <message>
        <source>注册并登录</source>
        <translation>Sign up</translation>
    </message>
    <message>
        <source>登录</source>
        <translation>Log in</translation>
    </message>
    <message>
        <source>请输入用户名</source>
        <translation>Enter your username</translation>
    </message>
    <message>
        <source>请输入密码</source>
        <translation>Enter your password</translation>
    </message>
    <message>
        <source>请输入邮箱</source>
        <translation>Enter your email</translation>
    </message>
    <message>
        <source>邮箱格式不正确</source>
        <translation>Not a valid email address</translation>
    </message>
    <message>
        <source>注册中…</source>
        <translation>Signing up…</translation>
    </message>
    <message>
        <source>登录中…</source>
        <translation>Logging in…</translation>
    </message>
    <message>
        <source>注册成功</source>
        <translation>Signed up</translation>
    </message>
    <message>
        <source>登录成功</source>
        <translation>Logged in</translation>
    </message>
    <message>
        <source>测速所有节点</source>
        <translation>Test all nodes</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>连接中…</source>
        <translation>Connecting…</translation>
    </message>
    <message>
        <source>已连接</source>
        <translation>Connected</translation>
    </message>
    <message>
        <source>出现错误</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>未连接</source>
        <translation>Not connected</translation>
    </message>
    <message>
        <source>正在测速…</source>
        <translation>Testing…</translation>
    </message>
    <message>
        <source>刷新成功</source>
        <translation>Refreshed</translation>
    </message>
    <message>
        <source>选择测速方式</source>
        <translation>Choose the latency test</translation>
    </message>
    <message>
        <source>TCP 延迟</source>
        <translation>TCP latency</translation>
    </message>
    <message>
        <source>真实延迟</source>
        <translation>Real delay</translation>
    </message>
</context>
<context>
    <name>LanguageTile</name>
    <message>
        <source>重新启动 Tarvo 后使用所选语言。</source>
        <translation>The new language applies when Tarvo restarts.</translation>
    </message>
    <message>
        <source>保存失败: %1</source>
        <translation>Could not save: %1</translation>
    </message>
</context>
<context>
    <name>LatencyTile</name>
    <message>
        <source>自动选择</source>
        <translation>Automatic choice</translation>
    </message>
    <message>
        <source>测速后自动选用延迟最低的可用节点；连接时每 10 分钟测一次真实延迟。</source>
        <translation>After a test, the reachable node with the lowest delay is selected; while connected, the real delay is tested every 10 minutes.</translation>
    </message>
    <message>
        <source>测速地址</source>
        <translation>Probe URL</translation>
    </message>
    <message>
        <source>保存</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>设置失败: %1</source>
        <translation>Could not change the setting: %1</translation>
    </message>
    <message>
        <source>保存中...</source>
        <translation>Saving...</translation>
    </message>
    <message>
        <source>保存失败: %1</source>
        <translation>Could not save: %1</translation>
    </message>
    <message>
        <source>测速地址已保存</source>
        <translation>Probe URL saved</translation>
    </message>
</context>
<context>
    <name>LoginPage</name>
    <message>
        <source>登录</source>
        <translation>Log in</translation>
    </message>
    <message>
        <source>用户名或邮箱</source>
        <translation>Username or email</translation>
    </message>
    <message>
        <source>密码</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>登 录</source>
        <translation>Log in</translation>
    </message>
    <message>
        <source>没有账号？立即注册</source>
        <translation>No account? Sign up</translation>
    </message>
    <message>
        <source>忘记密码？</source>
        <translation>Forgot password?</translation>
    </message>
    <message>
        <source>请输入用户名</source>
        <translation>Enter your username</translation>
    </message>
    <message>
        <source>请输入密码</source>
        <translation>Enter your password</translation>
    </message>
</context>
<context>
    <name>ModeSwitch</name>
    <message>
        <source>代理模式</source>
        <translation>Proxy mode</translation>
    </message>
    <message>
        <source>全局</source>
        <translation>Global</translation>
    </message>
</context>
<context>
    <name>NodeBadge</name>
    <message>
        <source>超时</source>
        <translation>Timeout</translation>
    </message>
    <message>
        <source>服务器拒绝连接</source>
        <translation>The server refused the connection</translation>
    </message>
    <message>
        <source>服务器无应答（超过 5 秒）</source>
        <translation>No answer from the server (over 5 s)</translation>
    </message>
    <message>
        <source>无法到达服务器</source>
        <translation>The server cannot be reached</translation>
    </message>
    <message>
        <source>付费</source>
        <translation>Premium</translation>
    </message>
    <message>
        <source>免费</source>
        <translation>Free</translation>
    </message>
</context>
<context>
    <name>NodeDropDown</name>
    <message>
        <source>选择线路</source>
        <translation>Choose a server</translation>
    </message>
</context>
<context>
    <name>NodeListModel</name>
    <message>
        <source>付费线路</source>
        <translation>Premium servers</translation>
    </message>
    <message>
        <source>自定义订阅</source>
        <translation>Custom subscription</translation>
    </message>
    <message>
        <source>手动导入</source>
        <translation>Imported by hand</translation>
    </message>
    <message>
        <source>免费内置</source>
        <translation>Built-in free</translation>
    </message>
</context>
<context>
    <name>NodePopup</name>
    <message>
        <source>从剪贴板导入</source>
        <translation>Import from clipboard</translation>
    </message>
    <message>
        <source>删除</source>
        <translation>Delete</translation>
    </message>
</context>
<context>
    <name>NodeSelector</name>
    <message>
        <source>暂无线路，请刷新订阅</source>
        <translation>No servers yet. Refresh.</translation>
    </message>
    <message>
        <source>从剪贴板导入</source>
        <translation>Import from clipboard</translation>
    </message>
    <message>
        <source>刷新节点</source>
        <translation>Refresh nodes</translation>
    </message>
</context>
<context>
    <name>Page</name>
    <message>
        <source>返回</source>
        <translation>Back</translation>
    </message>
</context>
<context>
    <name>PasswordReset</name>
    <message>
        <source>如果账号存在，重置密码邮件将发送到绑定邮箱</source>
        <translation>If the account exists, a reset email is on its way to its address</translation>
    </message>
    <message>
        <source>找回密码</source>
        <translation>Reset password</translation>
    </message>
    <message>
        <source>用户名或邮箱</source>
        <translation>Username or email</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>发送邮件</source>
        <translation>Send email</translation>
    </message>
</context>
<context>
    <name>PaymentDialog</name>
    <message>
        <source>支付成功</source>
        <translation>Payment received</translation>
    </message>
    <message>
        <source>查询失败: %1</source>
        <translation>Query failed: %1</translation>
    </message>
    <message>
        <source>当前订单状态: %1</source>
        <translation>Order status: %1</translation>
    </message>
    <message>
        <source>微信扫码支付 · %1</source>
        <translation>WeChat Pay · %1</translation>
    </message>
    <message>
        <source>订单号: %1</source>
        <translation>Order: %1</translation>
    </message>
    <message>
        <source>金额: ¥%1</source>
        <translation>Amount: ¥%1</translation>
    </message>
    <message>
        <source>请使用微信扫一扫完成支付</source>
        <translation>Scan with WeChat to pay</translation>
    </message>
    <message>
        <source>等待支付时间较长，如已完成付款请稍后</source>
        <translation>This is taking a while. If you have paid, please wait.</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>我已支付</source>
        <translation>I have paid</translation>
    </message>
    <message>
        <source>查询失败 #%1 · %2</source>
        <translation>Query failed #%1 · %2</translation>
    </message>
    <message numerus="yes">
        <source>等待支付中 · 已查询 %n 次 · 状态: %1</source>
        <translation>
            <numerusform>Awaiting payment · %n check · status: %1</numerusform>
            <numerusform>Awaiting payment · %n checks · status: %1</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>PlanCard</name>
    <message numerus="yes">
        <source>有效期 %n 天</source>
        <translation>
            <numerusform>Valid for %n day</numerusform>
            <numerusform>Valid for %n days</numerusform>
        </translation>
    </message>
    <message>
        <source>微信支付</source>
        <translation>WeChat Pay</translation>
    </message>
</context>
<context>
    <name>PlanPage</name>
    <message>
        <source>套餐订阅</source>
        <translation>Plans</translation>
    </message>
    <message>
        <source>套餐加载失败: %1</source>
        <translation>Could not load plans: %1</translation>
    </message>
    <message>
        <source>暂无套餐</source>
        <translation>No plans yet</translation>
    </message>
    <message>
        <source>请先登录</source>
        <translation>Log in first</translation>
    </message>
    <message>
        <source>下单失败: %1</source>
        <translation>Could not place the order: %1</translation>
    </message>
</context>
<context>
    <name>PowerButton</name>
    <message>
        <source>断开连接</source>
        <translation>Disconnect</translation>
    </message>
    <message>
        <source>开始连接</source>
        <translation>Connect</translation>
    </message>
</context>
<context>
    <name>QrCodeView</name>
    <message>
        <source>链接过长，无法生成二维码</source>
        <translation>Link too long for a QR code</translation>
    </message>
</context>
<context>
    <name>RegisterPage</name>
    <message>
        <source>注册</source>
        <translation>Sign up</translation>
    </message>
    <message>
        <source>用户名</source>
        <translation>Username</translation>
    </message>
    <message>
        <source>邮箱</source>
        <translation>Email</translation>
    </message>
    <message>
        <source>密码</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>确认密码</source>
        <translation>Confirm password</translation>
    </message>
    <message>
        <source>注 册</source>
        <translation>Sign up</translation>
    </message>
    <message>
        <source>请输入用户名</source>
        <translation>Enter your username</translation>
    </message>
    <message>
        <source>用户名至少 3 个字符</source>
        <translation>At least 3 characters</translation>
    </message>
    <message>
        <source>请输入邮箱</source>
        <translation>Enter your email</translation>
    </message>
    <message>
        <source>邮箱格式不正确</source>
        <translation>Not a valid email address</translation>
    </message>
    <message>
        <source>请输入密码</source>
        <translation>Enter your password</translation>
    </message>
    <message>
        <source>密码至少 6 位</source>
        <translation>At least 6 characters</translation>
    </message>
    <message>
        <source>请确认密码</source>
        <translation>Confirm your password</translation>
    </message>
    <message>
        <source>两次输入的密码不一致</source>
        <translation>The passwords do not match</translation>
    </message>
    <message>
        <source>注册成功，已自动登录</source>
        <translation>Signed up and logged in</translation>
    </message>
</context>
<context>
    <name>RoutingRulesPage</name>
    <message>
        <source>上移</source>
        <translation>Move up</translation>
    </message>
    <message>
        <source>下移</source>
        <translation>Move down</translation>
    </message>
    <message>
        <source>编辑</source>
        <translation>Edit</translation>
    </message>
    <message>
        <source>删除</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>自定义规则</source>
        <translation>Own rules</translation>
    </message>
    <message>
        <source>规则从上到下依次匹配，先于分流模式的规则生效。</source>
        <translation>Rules match from top to bottom, before the routing mode&apos;s rules.</translation>
    </message>
    <message>
        <source>添加规则</source>
        <translation>Add rule</translation>
    </message>
    <message>
        <source>规则</source>
        <translation>Rules</translation>
    </message>
    <message>
        <source>纯文本，一行一条规则，例如 direct domain:example.cn。</source>
        <translation>Plain text, one rule a line, such as direct domain:example.cn.</translation>
    </message>
    <message>
        <source>导入</source>
        <translation>Import</translation>
    </message>
    <message>
        <source>导出</source>
        <translation>Export</translation>
    </message>
    <message>
        <source>导入 / 导出</source>
        <translation>Import / export</translation>
    </message>
    <message>
        <source>还没有自定义规则。</source>
        <translation>No rules of your own yet.</translation>
    </message>
    <message>
        <source>保存失败: %1</source>
        <translation>Could not save: %1</translation>
    </message>
    <message>
        <source>导入失败: %1</source>
        <translation>Import failed: %1</translation>
    </message>
    <message numerus="yes">
        <source>已导入 %n 条规则</source>
        <translation>
            <numerusform>Imported %n rule</numerusform>
            <numerusform>Imported %n rules</numerusform>
        </translation>
    </message>
    <message>
        <source>文本中没有规则</source>
        <translation>The text holds no rules</translation>
    </message>
    <message numerus="yes">
        <source>%n 行未导入:</source>
        <translation>
            <numerusform>%n line not imported:</numerusform>
            <numerusform>%n lines not imported:</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>……另有 %n 行</source>
        <translation>
            <numerusform>…and %n more line</numerusform>
            <numerusform>…and %n more lines</numerusform>
        </translation>
    </message>
    <message>
        <source>没有导入任何规则</source>
        <translation>No rule was imported</translation>
    </message>
</context>
<context>
    <name>RoutingTile</name>
    <message>
        <source>分流</source>
        <translation>Routing</translation>
    </message>
    <message>
        <source>全部代理</source>
        <translation>Everything through the node</translation>
    </message>
    <message>
        <source>绕过大陆</source>
        <translation>Bypass mainland China</translation>
    </message>
    <message>
        <source>仅名单代理</source>
        <translation>Only listed sites through the node</translation>
    </message>
    <message>
        <source>启动时自动连接</source>
        <translation>Connect at start</translation>
    </message>
    <message>
        <source>上次退出时处于连接状态，下次启动后自动连接所选节点。</source>
        <translation>When Tarvo was connected at its last quit, it connects to the chosen node at the next start.</translation>
    </message>
    <message>
        <source>除局域网地址外，所有流量经节点。</source>
        <translation>Everything but local network addresses goes through the node.</translation>
    </message>
    <message>
        <source>中国大陆的网站和地址直连，其余经节点。</source>
        <translation>Sites and addresses in mainland China go direct, the rest through the node.</translation>
    </message>
    <message>
        <source>只有 PAC 名单和自定义代理域名中的网站经节点，其余直连。</source>
        <translation>Only the sites of the PAC list and your own proxy domains go through the node, the rest direct.</translation>
    </message>
    <message>
        <source>“绕过大陆”需要核心旁的 geoip.dat 和 geosite.dat。</source>
        <translation>&quot;Bypass mainland China&quot; needs geoip.dat and geosite.dat beside the core.</translation>
    </message>
    <message>
        <source>保存失败: %1</source>
        <translation>Could not save: %1</translation>
    </message>
    <message>
        <source>自定义规则</source>
        <translation>Own rules</translation>
    </message>
    <message numerus="yes">
        <source>%n 条，先于分流模式生效</source>
        <translation>
            <numerusform>%n rule, before the routing mode</numerusform>
            <numerusform>%n rules, before the routing mode</numerusform>
        </translation>
    </message>
    <message>
        <source>未设置</source>
        <translation>None</translation>
    </message>
</context>
<context>
    <name>RuleEditorDialog</name>
    <message>
        <source>编辑规则</source>
        <translation>Edit rule</translation>
    </message>
    <message>
        <source>添加规则</source>
        <translation>Add rule</translation>
    </message>
    <message>
        <source>匹配方式</source>
        <translation>Match</translation>
    </message>
    <message>
        <source>匹配内容</source>
        <translation>Value</translation>
    </message>
    <message>
        <source>动作</source>
        <translation>Action</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>保存</source>
        <translation>Save</translation>
    </message>
</context>
<context>
    <name>RuleExportDialog</name>
    <message>
        <source>导出规则</source>
        <translation>Export rules</translation>
    </message>
    <message numerus="yes">
        <source>%n 条规则，一行一条，可在另一台电脑上导入。</source>
        <translation>
            <numerusform>%n rule, one a line, to import on another computer.</numerusform>
            <numerusform>%n rules, one a line, to import on another computer.</numerusform>
        </translation>
    </message>
    <message>
        <source>保存为文件</source>
        <translation>Save as file</translation>
    </message>
    <message>
        <source>复制</source>
        <translation>Copy</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message numerus="yes">
        <source>已复制 %n 条规则</source>
        <translation>
            <numerusform>Copied %n rule</numerusform>
            <numerusform>Copied %n rules</numerusform>
        </translation>
    </message>
    <message>
        <source>文本文件 (*.txt)</source>
        <translation>Text files (*.txt)</translation>
    </message>
    <message>
        <source>导出失败: %1</source>
        <translation>Export failed: %1</translation>
    </message>
    <message>
        <source>已导出到 %1</source>
        <translation>Exported to %1</translation>
    </message>
</context>
<context>
    <name>RuleImportDialog</name>
    <message>
        <source>导入规则</source>
        <translation>Import rules</translation>
    </message>
    <message>
        <source>一行一条：动作（direct、proxy、block）、空格、匹配内容。导入的规则排在已有规则之后。</source>
        <translation>One a line: the action (direct, proxy, block), a space, what it matches. Imported rules come after the rules there are.</translation>
    </message>
    <message>
        <source>从文件读取</source>
        <translation>From file</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>导入</source>
        <translation>Import</translation>
    </message>
    <message>
        <source>文本文件 (*.txt);;所有文件 (*)</source>
        <translation>Text files (*.txt);;All files (*)</translation>
    </message>
    <message>
        <source>无法读取文件: %1</source>
        <translation>Cannot read the file: %1</translation>
    </message>
    <message>
        <source>文件过大，不是规则列表</source>
        <translation>The file is too large for a list of rules</translation>
    </message>
    <message>
        <source>文件不是 UTF-8 文本，未读取</source>
        <translation>The file is not UTF-8 text; not read</translation>
    </message>
</context>
<context>
    <name>RuleTexts</name>
    <message>
        <source>域名后缀</source>
        <translation>Domain suffix</translation>
    </message>
    <message>
        <source>完整域名</source>
        <translation>Full domain</translation>
    </message>
    <message>
        <source>关键字</source>
        <translation>Keyword</translation>
    </message>
    <message>
        <source>正则表达式</source>
        <translation>Regular expression</translation>
    </message>
    <message>
        <source>IP 或 CIDR 网段</source>
        <translation>IP or CIDR range</translation>
    </message>
    <message>
        <source>geosite 列表</source>
        <translation>geosite list</translation>
    </message>
    <message>
        <source>geoip 列表</source>
        <translation>geoip list</translation>
    </message>
    <message>
        <source>直连</source>
        <translation>Direct</translation>
    </message>
    <message>
        <source>代理</source>
        <translation>Proxy</translation>
    </message>
    <message>
        <source>阻止</source>
        <translation>Block</translation>
    </message>
    <message>
        <source>请填写要匹配的内容</source>
        <translation>Enter what the rule matches</translation>
    </message>
    <message>
        <source>关键字不能含空格</source>
        <translation>A keyword cannot hold spaces</translation>
    </message>
    <message>
        <source>不是有效的域名</source>
        <translation>Not a valid domain</translation>
    </message>
    <message>
        <source>不是有效的域名或关键字</source>
        <translation>Not a valid domain or keyword</translation>
    </message>
    <message>
        <source>不是 IP 地址或 CIDR 网段</source>
        <translation>Not an IP address or CIDR range</translation>
    </message>
    <message>
        <source>网段前缀超出范围（IPv4 最大 32，IPv6 最大 128）</source>
        <translation>Prefix out of range (at most 32 for IPv4, 128 for IPv6)</translation>
    </message>
    <message>
        <source>正则表达式无法编译</source>
        <translation>The regular expression does not compile</translation>
    </message>
    <message>
        <source>核心不支持环视和反向引用</source>
        <translation>The core has no look-around or back-references</translation>
    </message>
    <message>
        <source>%1 中没有这个列表</source>
        <translation>%1 has no such list</translation>
    </message>
    <message>
        <source>核心旁没有 %1，无法使用这类规则</source>
        <translation>No %1 beside the core, so this kind of rule cannot be used</translation>
    </message>
    <message>
        <source>开头须是动作 direct、proxy 或 block</source>
        <translation>Must start with an action: direct, proxy or block</translation>
    </message>
    <message>
        <source>第 %1 行 “%2”: %3</source>
        <translation>Line %1 “%2”: %3</translation>
    </message>
</context>
<context>
    <name>ServiceMessage</name>
    <message>
        <source>连接失败: %1</source>
        <translation>Could not connect: %1</translation>
    </message>
    <message>
        <source>订阅失败: %1</source>
        <translation>Subscription failed: %1</translation>
    </message>
    <message>
        <source>%1更新失败: %2</source>
        <translation>%1 could not be updated: %2</translation>
    </message>
    <message>
        <source>免费订阅</source>
        <translation>Free subscription</translation>
    </message>
    <message>
        <source>自定义订阅</source>
        <translation>Custom subscription</translation>
    </message>
    <message>
        <source>核心已退出 (code %1)，已断开连接</source>
        <translation>The core stopped (code %1); disconnected</translation>
    </message>
    <message>
        <source>请先选择一个节点</source>
        <translation>Choose a node first</translation>
    </message>
    <message>
        <source>已连接 · %1</source>
        <translation>Connected · %1</translation>
    </message>
    <message>
        <source>已断开</source>
        <translation>Disconnected</translation>
    </message>
    <message>
        <source>订阅已更新，共 %1 个节点</source>
        <translation>Subscription updated. Nodes: %1</translation>
    </message>
    <message>
        <source>已加载 %1 个付费线路</source>
        <translation>Premium servers loaded: %1</translation>
    </message>
    <message>
        <source>已退出登录，连接已断开</source>
        <translation>Logged out and disconnected</translation>
    </message>
    <message>
        <source>当前设备已被踢出，已断开连接</source>
        <translation>This device was signed out by the account; disconnected</translation>
    </message>
    <message>
        <source>自定义代理域名已保存 (%1 个)</source>
        <translation>Custom proxy domains saved (%1)</translation>
    </message>
    <message>
        <source>正在测速 %1 个节点…</source>
        <translation>Testing latency of nodes: %1…</translation>
    </message>
    <message>
        <source>保存测速结果失败: %1</source>
        <translation>Could not save the latency results: %1</translation>
    </message>
    <message>
        <source>测速完成</source>
        <translation>Latency test done</translation>
    </message>
    <message>
        <source>未找到核心可执行文件，请将 %1 放置到:
  %2
已尝试路径: %3 个</source>
        <translation>Core program not found. Put %1 in:
  %2
Places tried: %3</translation>
    </message>
    <message>
        <source>端口 %1 已被其他程序占用，无法连接</source>
        <translation>Port %1 is in use by another program; cannot connect</translation>
    </message>
    <message>
        <source>端口 %1 已被其他程序 %2 (pid %3) 占用，无法连接</source>
        <translation>Port %1 is in use by %2 (pid %3); cannot connect</translation>
    </message>
    <message>
        <source>无法结束上次运行遗留的核心 (pid %1)</source>
        <translation>Could not end the core left from the last run (pid %1)</translation>
    </message>
    <message>
        <source>核心已退出 (code %1)</source>
        <translation>The core stopped (code %1)</translation>
    </message>
    <message>
        <source>核心启动超时</source>
        <translation>The core took too long to start</translation>
    </message>
    <message>
        <source>Reality 节点缺少 publicKey/pbk，节点链接不完整</source>
        <translation>The Reality node has no publicKey/pbk; its link is incomplete</translation>
    </message>
    <message>
        <source>不支持的协议: %1</source>
        <translation>Unsupported protocol: %1</translation>
    </message>
    <message>
        <source>无法创建文件夹 %1</source>
        <translation>Could not create the folder %1</translation>
    </message>
    <message>
        <source>未能解析任何节点 IP，无法安全启用 TUN 模式</source>
        <translation>No node address could be resolved, so TUN mode cannot start safely</translation>
    </message>
    <message>
        <source>TUN 模式需要管理员授权：授权已取消或被拒绝，TUN 模式未开启</source>
        <translation>TUN mode needs an administrator&apos;s approval: the password prompt was cancelled or refused, so TUN mode is off</translation>
    </message>
    <message>
        <source>TUN 启动失败：核心未开启透明代理入口</source>
        <translation>TUN did not start: the core has no transparent inbound</translation>
    </message>
    <message>
        <source>检测到系统中已有其他 TUN/虚拟网卡在运行：%1

为避免与 v2rayN / Clash / sing-box 等代理软件互相抢占默认路由，请先关闭其它代理软件的 TUN 模式后再启用 Tarvo 的 TUN 模式。</source>
        <translation>Another TUN / virtual adapter is running: %1

So that proxy programs such as v2rayN, Clash or sing-box do not fight over the default route, turn off their TUN mode before using Tarvo&apos;s.</translation>
    </message>
    <message>
        <source>未找到 %1，请从 %2
下载 windows-amd64 版本，重命名为 %3 后放到:
%4</source>
        <translation>%1 not found. Download the windows-amd64 build from %2
rename it to %3 and put it in:
%4</translation>
    </message>
    <message>
        <source>TUN 启动失败 (exit=%1)
%2</source>
        <translation>TUN did not start (exit=%1)
%2</translation>
    </message>
    <message>
        <source>TUN 启动失败 (exit=%1)</source>
        <translation>TUN did not start (exit=%1)</translation>
    </message>
    <message>
        <source>TUN 启动失败（脚本未生成锁文件）
%1</source>
        <translation>TUN did not start (the script made no lock file)
%1</translation>
    </message>
    <message>
        <source>TUN 启动失败（脚本未生成锁文件）</source>
        <translation>TUN did not start (the script made no lock file)</translation>
    </message>
    <message>
        <source>（无任何日志，可能 PowerShell 调用失败）
目录: %1</source>
        <translation>(no logs at all; PowerShell may have failed)
Folder: %1</translation>
    </message>
    <message>
        <source>订阅请求失败: HTTP %1</source>
        <translation>Subscription request failed: HTTP %1</translation>
    </message>
    <message>
        <source>订阅内容为空</source>
        <translation>The subscription is empty</translation>
    </message>
    <message>
        <source>订阅解析为空，请检查订阅地址或格式</source>
        <translation>No nodes in the subscription. Check its address or format.</translation>
    </message>
    <message>
        <source>拉取付费订阅失败: HTTP %1</source>
        <translation>Could not fetch the premium subscription: HTTP %1</translation>
    </message>
    <message>
        <source>付费节点响应格式无法识别</source>
        <translation>Unrecognised premium node response</translation>
    </message>
    <message>
        <source>创建订单响应异常</source>
        <translation>Unexpected response when creating the order</translation>
    </message>
    <message>
        <source>订单响应异常</source>
        <translation>Unexpected order response</translation>
    </message>
    <message>
        <source>未返回支付二维码</source>
        <translation>No payment QR code was returned</translation>
    </message>
    <message>
        <source>未知设备</source>
        <translation>Unknown device</translation>
    </message>
    <message>
        <source>登录失败</source>
        <translation>Login failed</translation>
    </message>
    <message>
        <source>登录返回 token 为空</source>
        <translation>The login returned no token</translation>
    </message>
    <message>
        <source>注册失败</source>
        <translation>Sign-up failed</translation>
    </message>
    <message>
        <source>找回密码失败</source>
        <translation>Password reset failed</translation>
    </message>
    <message>
        <source>未登录</source>
        <translation>Not logged in</translation>
    </message>
    <message>
        <source>响应内容不是有效的 UTF-8 文本</source>
        <translation>The response is not valid UTF-8 text</translation>
    </message>
    <message>
        <source>响应内容不是有效的 US-ASCII 文本</source>
        <translation>The response is not valid US-ASCII text</translation>
    </message>
    <message>
        <source>编号不能为空、&quot;.&quot; 或 &quot;..&quot;</source>
        <translation>An id cannot be empty, &quot;.&quot; or &quot;..&quot;</translation>
    </message>
    <message>
        <source>连接被拒绝</source>
        <translation>Connection refused</translation>
    </message>
    <message>
        <source>找不到服务器</source>
        <translation>Server not found</translation>
    </message>
    <message>
        <source>连接超时</source>
        <translation>Connection timed out</translation>
    </message>
    <message>
        <source>连接被服务器中断</source>
        <translation>The server closed the connection</translation>
    </message>
    <message>
        <source>安全连接 (TLS) 失败</source>
        <translation>Secure connection (TLS) failed</translation>
    </message>
    <message>
        <source>请求已取消</source>
        <translation>Request cancelled</translation>
    </message>
    <message>
        <source>网络不可用</source>
        <translation>Network unavailable</translation>
    </message>
    <message>
        <source>服务器的应答不完整</source>
        <translation>Incomplete answer from the server</translation>
    </message>
    <message>
        <source>代理错误</source>
        <translation>Proxy error</translation>
    </message>
    <message>
        <source>网络错误</source>
        <translation>Network error</translation>
    </message>
    <message>
        <source>不支持的地址: 只能访问 http 或 https 地址</source>
        <translation>Unsupported address: only http or https addresses work</translation>
    </message>
    <message>
        <source>请求头 %1 含有换行等控制字符，未发送请求</source>
        <translation>Header %1 contains line breaks or other control characters; request not sent</translation>
    </message>
    <message>
        <source>请求超时（%1 秒）</source>
        <translation>Request timed out (%1 s)</translation>
    </message>
    <message>
        <source>服务器的应答超过 %1 的上限，已停止接收</source>
        <translation>The server&apos;s answer passed the %1 limit; receiving stopped</translation>
    </message>
    <message>
        <source>服务器的应答格式错误</source>
        <translation>The server&apos;s answer is malformed</translation>
    </message>
    <message>
        <source>格式错误: %1</source>
        <translation>Invalid data: %1</translation>
    </message>
    <message>
        <source>未知错误</source>
        <translation>Unknown error</translation>
    </message>
    <message>
        <source>&quot;%1&quot; 应为文本</source>
        <translation>&quot;%1&quot; should be text</translation>
    </message>
    <message>
        <source>&quot;%1&quot; 应为整数</source>
        <translation>&quot;%1&quot; should be an integer</translation>
    </message>
    <message>
        <source>&quot;%1&quot; 应为数字</source>
        <translation>&quot;%1&quot; should be a number</translation>
    </message>
    <message>
        <source>&quot;%1&quot; 应为对象</source>
        <translation>&quot;%1&quot; should be an object</translation>
    </message>
    <message>
        <source>&quot;%1&quot; 应为数组</source>
        <translation>&quot;%1&quot; should be an array</translation>
    </message>
    <message>
        <source>&quot;%1&quot; 应为布尔值</source>
        <translation>&quot;%1&quot; should be true or false</translation>
    </message>
    <message>
        <source>&quot;%1&quot; 超出范围</source>
        <translation>&quot;%1&quot; is out of range</translation>
    </message>
    <message>
        <source>&quot;%1&quot; 缺失或不是文本</source>
        <translation>&quot;%1&quot; is missing or not text</translation>
    </message>
    <message>
        <source>&quot;%1&quot; 缺失或不是整数</source>
        <translation>&quot;%1&quot; is missing or not an integer</translation>
    </message>
    <message>
        <source>用户记录不是对象</source>
        <translation>The user record is not an object</translation>
    </message>
    <message>
        <source>节点记录不是对象</source>
        <translation>The node record is not an object</translation>
    </message>
    <message>
        <source>账户信息应为对象</source>
        <translation>The account information should be an object</translation>
    </message>
    <message>
        <source>会员到期时间无效</source>
        <translation>Invalid membership expiry time</translation>
    </message>
    <message>
        <source>无法读取本机的主机名</source>
        <translation>Could not read this computer&apos;s host name</translation>
    </message>
    <message>
        <source>SQLite 驱动 (QSQLITE) 不可用</source>
        <translation>The SQLite driver (QSQLITE) is not available</translation>
    </message>
    <message>
        <source>系统钥匙串: %1 秒内没有响应</source>
        <translation>System keychain: no answer within %1 s</translation>
    </message>
    <message>
        <source>系统钥匙串: %1</source>
        <translation>System keychain: %1</translation>
    </message>
    <message>
        <source>错误 %1</source>
        <translation>Error %1</translation>
    </message>
    <message>
        <source>无法解密受保护的值 %1</source>
        <translation>Could not decrypt the protected value %1</translation>
    </message>
    <message>
        <source>无法加密受保护的值 %1</source>
        <translation>Could not encrypt the protected value %1</translation>
    </message>
    <message>
        <source>自动选择失败: %1</source>
        <translation>Automatic choice failed: %1</translation>
    </message>
    <message>
        <source>测速地址须为 http:// 或 https:// 开头的网址</source>
        <translation>The probe URL must start with http:// or https://</translation>
    </message>
    <message>
        <source>更新信息无效: %1</source>
        <translation>Invalid update information: %1</translation>
    </message>
    <message>
        <source>不是 JSON 对象</source>
        <translation>not a JSON object</translation>
    </message>
    <message>
        <source>缺少 &quot;%1&quot;</source>
        <translation>&quot;%1&quot; is missing</translation>
    </message>
    <message>
        <source>版本号 &quot;%1&quot; 无法识别</source>
        <translation>version &quot;%1&quot; is not recognised</translation>
    </message>
    <message>
        <source>安装程序的地址不是 http(s) 地址</source>
        <translation>the installer address is not an http(s) address</translation>
    </message>
    <message>
        <source>&quot;sha256&quot; 应为 64 位十六进制数</source>
        <translation>&quot;sha256&quot; must be 64 hexadecimal digits</translation>
    </message>
    <message>
        <source>内容过大</source>
        <translation>too large</translation>
    </message>
    <message>
        <source>更新信息没有签名，已拒绝</source>
        <translation>The update information is not signed and was refused</translation>
    </message>
    <message>
        <source>更新信息的签名无效，已拒绝</source>
        <translation>The signature of the update information is invalid; it was refused</translation>
    </message>
    <message>
        <source>无法读取更新信息：服务器应答 HTTP %1</source>
        <translation>Could not read the update information: the server answered HTTP %1</translation>
    </message>
    <message>
        <source>更新签名公钥无效 (应为 P-256 公钥)</source>
        <translation>The update signing key is invalid (a P-256 public key is expected)</translation>
    </message>
    <message>
        <source>下载超时：%1 秒内没有收到数据</source>
        <translation>Download timed out: nothing received for %1 s</translation>
    </message>
    <message>
        <source>下载失败：网络错误</source>
        <translation>Download failed: network error</translation>
    </message>
    <message>
        <source>下载失败：服务器应答 HTTP %1</source>
        <translation>Download failed: the server answered HTTP %1</translation>
    </message>
    <message>
        <source>下载不完整：收到 %1 / %2 字节</source>
        <translation>Download incomplete: received %1 of %2 bytes</translation>
    </message>
    <message>
        <source>无法写入安装程序: %1</source>
        <translation>Could not write the installer: %1</translation>
    </message>
    <message>
        <source>安装程序比更新信息所写的 %1 字节大，已停止下载</source>
        <translation>The installer is larger than the announced %1 bytes; the download was stopped</translation>
    </message>
    <message>
        <source>安装程序的 SHA-256 校验值不符，已删除下载的文件</source>
        <translation>The installer&apos;s SHA-256 does not match; the downloaded file was deleted</translation>
    </message>
    <message>
        <source>无法创建下载文件: %1</source>
        <translation>Could not create the download file: %1</translation>
    </message>
    <message>
        <source>无法启动安装程序</source>
        <translation>Could not start the installer</translation>
    </message>
    <message>
        <source>此系统上的 Tarvo 由软件包管理器更新，请用它安装新版本</source>
        <translation>On this system Tarvo is updated by the package manager; install the new version with it</translation>
    </message>
    <message>
        <source>%1；%2</source>
        <translation>%1; %2</translation>
    </message>
    <message>
        <source>无法检查更新签名</source>
        <translation>Cannot check the update signature</translation>
    </message>
    <message>
        <source>%1 字节</source>
        <translation>%1 bytes</translation>
    </message>
    <message>
        <source>TUN 启动失败：UDP 转发无法启动
%1</source>
        <translation>TUN did not start: the UDP relay cannot start
%1</translation>
    </message>
</context>
<context>
    <name>SettingsPage</name>
    <message>
        <source>设置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>账户</source>
        <translation>Account</translation>
    </message>
    <message>
        <source>订阅链接</source>
        <translation>Subscription link</translation>
    </message>
    <message>
        <source>系统</source>
        <translation>System</translation>
    </message>
    <message>
        <source>代理信息</source>
        <translation>Proxy</translation>
    </message>
    <message>
        <source>自定义代理域名 (PAC)</source>
        <translation>Custom proxy domains (PAC)</translation>
    </message>
    <message>
        <source>关于</source>
        <translation>About</translation>
    </message>
    <message>
        <source>应用</source>
        <translation>App</translation>
    </message>
    <message>
        <source>开机自动启动</source>
        <translation>Start at login</translation>
    </message>
    <message>
        <source>登录 / 注册</source>
        <translation>Log in / Sign up</translation>
    </message>
    <message>
        <source>登录后获取付费节点</source>
        <translation>Log in for premium servers</translation>
    </message>
    <message>
        <source>订阅生效中</source>
        <translation>Subscription active</translation>
    </message>
    <message>
        <source>未订阅 / 已过期</source>
        <translation>No subscription / expired</translation>
    </message>
    <message>
        <source>已启用</source>
        <translation>On</translation>
    </message>
    <message>
        <source>已禁用</source>
        <translation>Off</translation>
    </message>
    <message>
        <source>设置失败: %1</source>
        <translation>Could not change the setting: %1</translation>
    </message>
    <message>
        <source>测速</source>
        <translation>Latency test</translation>
    </message>
    <message>
        <source>软件更新</source>
        <translation>Updates</translation>
    </message>
    <message>
        <source>分流</source>
        <translation>Routing</translation>
    </message>
</context>
<context>
    <name>SubscriptionBanner</name>
    <message>
        <source>详情</source>
        <translation>Details</translation>
    </message>
    <message>
        <source>订阅</source>
        <translation>Subscribe</translation>
    </message>
    <message>
        <source>登录 / 注册</source>
        <translation>Log in / Sign up</translation>
    </message>
    <message>
        <source>登录后解锁高速稳定线路</source>
        <translation>Log in for fast, stable servers</translation>
    </message>
    <message>
        <source>订阅生效中</source>
        <translation>Subscription active</translation>
    </message>
    <message>
        <source>订阅已过期</source>
        <translation>Subscription expired</translation>
    </message>
    <message>
        <source>暂时无法连接账户服务，稍后自动重试</source>
        <translation>Account service unreachable, retrying later</translation>
    </message>
</context>
<context>
    <name>SubscriptionUrlTile</name>
    <message>
        <source>恢复默认</source>
        <translation>Default</translation>
    </message>
    <message>
        <source>保存并解析</source>
        <translation>Save and load</translation>
    </message>
    <message>
        <source>当前使用内置默认订阅。也可以填入自己的v2ray订阅链接，保存后会立即解析到节点列表。</source>
        <translation>Using the built-in subscription. You can enter your own v2ray subscription link; once saved, its nodes load into the list.</translation>
    </message>
    <message>
        <source>当前使用自定义订阅，保存后会立即刷新节点列表。</source>
        <translation>Using your own subscription. Saving reloads the node list at once.</translation>
    </message>
    <message>
        <source>上次更新: %1</source>
        <translation>Last updated: %1</translation>
    </message>
    <message>
        <source>暂无</source>
        <translation>Never</translation>
    </message>
    <message>
        <source>解析中...</source>
        <translation>Loading...</translation>
    </message>
    <message>
        <source>请输入 http:// 或 https:// 开头的订阅链接</source>
        <translation>Enter a subscription link starting with http:// or https://</translation>
    </message>
    <message>
        <source>订阅已保存并解析到节点列表</source>
        <translation>Subscription saved; its nodes are in the list</translation>
    </message>
    <message>
        <source>订阅解析失败，已恢复原订阅：%1</source>
        <translation>Could not read the subscription; the previous one is back: %1</translation>
    </message>
    <message>
        <source>订阅保存失败，已恢复原订阅: %1</source>
        <translation>Could not save the subscription; the previous one is back: %1</translation>
    </message>
    <message>
        <source>流量或时间即将用尽</source>
        <translation>Little data or time left</translation>
    </message>
    <message>
        <source>已用 %1 / %2</source>
        <translation>Used %1 of %2</translation>
    </message>
    <message>
        <source>已用 %1</source>
        <translation>Used %1</translation>
    </message>
    <message>
        <source>共 %1</source>
        <translation>%1 in all</translation>
    </message>
    <message>
        <source>%1 到期</source>
        <translation>Ends %1</translation>
    </message>
</context>
<context>
    <name>TimeFormat</name>
    <message>
        <source>未知</source>
        <translation>Unknown</translation>
    </message>
</context>
<context>
    <name>TrafficFormat</name>
    <message>
        <source>本次连接 已上传 %1 · 已下载 %2</source>
        <translation>This connection: %1 sent · %2 received</translation>
    </message>
</context>
<context>
    <name>TrayService</name>
    <message>
        <source>PAC 模式</source>
        <translation>PAC mode</translation>
    </message>
    <message>
        <source>全局模式</source>
        <translation>Global mode</translation>
    </message>
    <message>
        <source>TUN 模式</source>
        <translation>TUN mode</translation>
    </message>
    <message>
        <source>已连接</source>
        <translation>Connected</translation>
    </message>
    <message>
        <source>未连接</source>
        <translation>Not connected</translation>
    </message>
    <message>
        <source>显示主界面</source>
        <translation>Show window</translation>
    </message>
    <message>
        <source>开始连接</source>
        <translation>Connect</translation>
    </message>
    <message>
        <source>代理模式</source>
        <translation>Proxy mode</translation>
    </message>
    <message>
        <source>退出 tarvo</source>
        <translation>Quit Tarvo</translation>
    </message>
    <message>
        <source>断开连接</source>
        <translation>Disconnect</translation>
    </message>
</context>
<context>
    <name>UpdateTile</name>
    <message>
        <source>当前版本 %1</source>
        <translation>Version %1</translation>
    </message>
    <message>
        <source>检查更新</source>
        <translation>Check for updates</translation>
    </message>
    <message>
        <source>立即更新</source>
        <translation>Update now</translation>
    </message>
    <message>
        <source>发现新版本 %1</source>
        <translation>New version %1 available</translation>
    </message>
    <message>
        <source>正在下载 %1 / %2 MB</source>
        <translation>Downloading %1 / %2 MB</translation>
    </message>
    <message>
        <source>检查中...</source>
        <translation>Checking...</translation>
    </message>
    <message>
        <source>检查更新失败: %1</source>
        <translation>Update check failed: %1</translation>
    </message>
    <message>
        <source>已是最新版本</source>
        <translation>You have the latest version</translation>
    </message>
    <message>
        <source>服务器上的版本 %1 比当前版本旧，不会安装</source>
        <translation>The version on the server (%1) is older than this one; it will not be installed</translation>
    </message>
    <message>
        <source>更新中...</source>
        <translation>Updating...</translation>
    </message>
    <message>
        <source>更新失败: %1</source>
        <translation>Update failed: %1</translation>
    </message>
    <message>
        <source>安装程序已启动，Tarvo 即将退出</source>
        <translation>The installer has started; Tarvo will now quit</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>无法打开设置存储: %1</source>
        <translation>Could not open the settings store: %1</translation>
    </message>
</context>
</TS>
