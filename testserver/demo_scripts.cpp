/*
 * Holds the written content of the demo world as two constant tables, one of conversations and one
 * of posts, and hands each out by const reference. Nothing here interprets the entries, so the
 * small syntax inside chat lines and picture specs must stay in step with the code that reads
 * them. People appear as handles, not ids, and both tables have to spell a handle alike. Neither
 * function takes input or depends on the other, so they can be called in any order.
 */
#include "demo_scripts.h"

namespace corvena::testserver {

// clang-format off
const std::vector<ChatScript>& demoChatScripts() {
    // A conversation gives its kind, a name and a notice, the handles of the others, a number and
    // then blocks of lines. Direct chats have nullptr for name and notice, so readers must check
    // before using them. The first number of a block falls within each conversation, 26, 19, 12,
    // 8, 5, 1, 0 in the first one, which keeps the text oldest first. The digit before a line's
    // first bar picks the speaker: 0 is nobody in the handle list, 1 and up count through it. In
    // the hiking group 4 is zhao_lei, so no digit may exceed the number of handles.
    static const std::vector<ChatScript> all = {
        {"direct", nullptr, nullptr, {"chenyu"}, 2, {
            {26, 19, 12, {
                "1|晚上吃什么？我好饿", "0|楼下那家酸菜鱼？", "1|上周刚吃过……换个", "0|那就火锅，老地方", "1|成交！七点半见", "0|好，我先去排号"
            }},
            {19, 21, 40, {
                "1|你看了那部新上的电影没", "0|还没，好看吗", "1|前半段有点慢，后面反转很精彩", "1|周末一起去二刷？", "0|可以啊，周六下午？",
                "1|周六下午我要加班😭 周日吧", "0|周日下午三点那场", "1|我来买票"
            }},
            {12, 13, 5, {
                "1|#img:1280:960:cat|我家楼下新来的小橘", "0|好胖！你喂了吗", "1|喂了半根火腿肠", "0|>3|它看起来很会讨饭", "1|哈哈哈哈是的，蹭了三家了"
            }},
            {8, 12, 40, {
                "1|午饭吃了吗", "0|刚点了外卖，黄焖鸡", "1|又是黄焖鸡", "0|>1|打工人的快乐你不懂", "1|哈哈哈哈 晚上去健身吗", "0|今天腿还酸着，明天吧",
                "1|好，明天七点", "1|#voice:6|", "0|#voice:3|"
            }},
            {5, 22, 18, {
                "0|千岛湖的照片发我一份原图吧", "1|好，晚点用网盘发你", "1|#img:1600:900:sea", "1|#img:960:1280:sunset|这张最喜欢",
                "0|天哪这颜色", "0|我要拿来当壁纸"
            }},
            {1, 21, 10, {
                "1|#video:960:540:sea|千岛湖的浪，录了一小段", "0|好治愈", "1|#bigfile:千岛湖原图.zip|原图打包好了",
                "0|收到，谢谢！"
            }},
            {0, 3, 20, {
                "1|明天降温，记得多穿点", "0|收到～你也是", "1|对了，下周三有空吗", "1|想拉你去看个展"
            }},
        }},
        {"direct", nullptr, nullptr, {"wang_hao"}, 0, {
            {24, 8, 30, {
                "1|这周六爬香山还是百望山？", "0|香山吧，红叶快没了", "1|行，我叫上赵磊", "0|记得带水和充电宝", "1|#file:香山北线.gpx|路线我导出来了",
                "0|👍"
            }},
            {17, 18, 45, {
                "1|羽毛球明晚还打吗", "0|打！几点", "1|八点，场地我订好了", "0|我带球", "1|上次你欠我一瓶水哈", "0|>1|记得记得，明天还你两瓶"
            }},
            {13, 7, 42, {
                "1|#call:audio:missed:0|", "1|起床没", "0|刚醒……", "1|说好七点半出发的", "0|马上马上，十分钟", "1|我在楼下了", "0|>1|来了来了！"
            }},
            {9, 20, 2, {
                "1|我今天登顶刷新纪录了 2 小时 10 分", "0|太强了吧", "1|#img:1280:853:mountains", "0|下次我一定跟上",
                "1|你先把羽毛球练好再说😏"
            }},
            {2, 12, 15, {
                "0|周末爬山还去吗？天气预报说有雨", "1|看周六早上的情况，下雨就改成室内攀岩", "0|攀岩我没试过", "1|很简单的，去了我教你", "0|好！"
            }},
        }},
        {"direct", nullptr, nullptr, {"zhou_min"}, 0, {
            {21, 10, 3, {
                "1|图标第四版我看了，线条粗细还可以再统一一下", "0|好的，我下午再调", "1|颜色没问题", "0|主色要不要再饱和一点？", "1|不用，现在这样更耐看"
            }},
            {14, 15, 30, {
                "0|#file:图标规范-v7.pdf|最新的规范文档", "1|收到，我过一遍", "1|第 3 页间距标注有一处写错了", "0|>1|哪一处？",
                "1|搜索图标那行，应该是 4px 不是 6px", "0|啊对，马上改"
            }},
            {6, 17, 50, {
                "1|上线了！恭喜🎉", "0|谢谢周老师这几周的耐心", "1|哈哈是你改得认真", "0|下周请你喝咖啡"
            }},
            {3, 16, 10, {
                "1|下周的设计分享你来讲吗", "0|讲什么主题", "1|就讲这次图标改版的过程", "0|可以，我准备一下", "1|二十分钟左右就行", "0|好的",
                "1|#img:1440:900:screen|可以参考上次分享的模板"
            }},
            {1, 11, 20, {
                "1|明天评审的材料准备好了吗", "0|还差最后两页", "1|有需要帮忙的说一声", "0|好嘞"
            }},
        }},
        {"direct", nullptr, nullptr, {"liu_yang"}, 0, {
            {23, 20, 10, {
                "0|你那台富士能借我周末用一下吗", "1|可以呀，X100V 还是那台老的？", "0|X100V！想去拍胡同", "1|周五下班来拿", "0|谢谢谢谢"
            }},
            {15, 9, 40, {
                "0|#img:1280:1280:city|拍了几张夜景", "0|#img:900:1200:city", "1|高感表现不错吧", "1|第二张构图很好",
                "0|>1|还得是你的相机好", "1|是你拍得好😄"
            }},
            {9, 13, 0, {
                "1|相机用着怎么样", "0|太好用了，就是电池不太耐用", "1|我有两块备用电池，一起给你", "0|你真是天使", "1|拍完记得发我看看"
            }},
            {3, 21, 5, {
                "1|798 那个光影展你去吗", "0|哪天？", "1|下周六", "0|我问问陈雨，她也想去"
            }},
        }},
        {"direct", nullptr, nullptr, {"emily_w"}, 1, {
            {22, 16, 0, {
                "1|Hi 林晓! Can I ask you a Chinese question?", "0|Sure, go ahead",
                "1|What's the difference between 以后 and 后来?",
                "0|以后 is for the future, 后来 is for things that already happened",
                "1|Ohhh that makes sense. 谢谢老师！", "0|不客气😄"
            }},
            {13, 19, 30, {
                "1|I finally tried 螺蛳粉 today", "0|哈哈哈 how was it", "1|#img:1080:1350:food",
                "1|The smell... but the taste!", "0|>2|Welcome to the club", "1|Next time I want to try 臭豆腐"
            }},
            {9, 20, 20, {
                "1|How do you say 'I'm full' in Chinese?", "0|我吃饱了", "1|我吃饱了！",
                "0|Perfect pronunciation, I assume 😄", "1|Haha I'm typing, not speaking",
                "0|>1|Then perfect typing"
            }},
            {4, 10, 45, {
                "0|Are you coming to book club this month?", "1|Of course! Still reading chapter 9 though",
                "0|No rush, we meet on the 28th", "1|Perfect"
            }},
            {0, 1, 10, {
                "1|Just sent you the article I mentioned, let me know what you think!"
            }},
        }},
        {"direct", nullptr, nullptr, {"xu_lin"}, 0, {
            {20, 12, 30, {
                "1|孙倩生日快到了，送什么好", "0|她最近在学手冲咖啡", "1|那送一套手冲壶？", "0|可以，我们俩合送吧", "1|好，我来下单，钱回头 AA"
            }},
            {10, 22, 0, {
                "1|#img:1600:1000:abstract|包装纸选这个怎么样", "0|好看！", "1|那就它了", "0|卡片我来写"
            }},
            {5, 9, 15, {
                "1|礼物到了！", "0|快拍照看看", "1|#img:1280:960:food|顺便买了点她爱吃的", "0|看起来好好吃", "1|卡片你写好没",
                "0|昨晚写好了，明天带给你"
            }},
            {3, 22, 10, {
                "0|#forward:liu_yang:4|", "0|刘洋约了下周六去 798 看光影展，一起吗？", "1|好呀！这个展我关注好久了",
                "1|陈雨也去的话我们四个人正好", "0|好，我跟刘洋说一声"
            }},
            {1, 19, 35, {
                "1|今天的晚霞你看到没", "0|看到了！在公司楼顶", "1|#img:1600:700:sunset", "0|像一幅油画"
            }},
        }},
        {"direct", nullptr, nullptr, {"jack_t"}, 0, {
            {18, 14, 20, {
                "1|Any book recommendations for a long flight?", "0|Have you read 三体?",
                "1|Only the first one", "0|The second one is the best, trust me", "1|Downloading it now"
            }},
            {8, 9, 10, {
                "1|OK you were right, book two is incredible", "0|Told you",
                "1|The dark forest part... wow", "0|>1|No spoilers for the others in book club!",
                "1|My lips are sealed 🤐"
            }},
            {2, 18, 30, {
                "1|Book club on the 28th, are you presenting?", "0|Yes, a short summary",
                "1|Need any help with slides?", "0|Maybe a few pictures, thanks!",
                "1|#img:1600:900:abstract|Something like this?", "0|Love it"
            }},
        }},
        {"direct", nullptr, nullptr, {"sun_qian"}, 3, {
            {25, 21, 0, {
                "1|晓晓！", "1|我要结婚啦", "0|啊啊啊啊恭喜！！", "0|什么时候", "1|明年五月，在杭州", "0|必须到场", "1|你当伴娘好不好", "0|好！！",
                "0|#call:audio:completed:3725|"
            }},
            {11, 20, 40, {
                "1|伴娘服你喜欢哪个颜色", "1|#img:800:1200:abstract", "1|#img:800:1200:abstract", "0|第一套的灰粉色",
                "1|我也觉得！", "0|>3|这套显白"
            }},
            {4, 12, 0, {
                "1|婚礼场地定了！", "0|哪里哪里", "1|西湖边的一个草坪", "1|#img:1600:900:sea|就是这里", "0|太美了吧", "1|到时候你们提前一天来",
                "0|没问题"
            }},
            {0, 2, 30, {
                "1|周末有空吗，想请你们吃个饭", "1|顺便商量一下婚礼那天的流程", "1|毛毛和陈雨也来"
            }},
        }},
        {"group", "周末爬山小分队", "每周六早上八点集合，风雨无阻（下雨除外）", {"chenyu", "wang_hao", "liu_yang", "zhao_lei"}, 0, {
            {27, 20, 0, {
                "4|#system:group_member_joined|", "2|欢迎赵磊！", "2|本周六香山，八点北门集合", "4|收到", "1|我可能晚十分钟", "3|我带相机", "0|我带零食", "2|>1|零食多带点，上次不够吃", "1|哈哈哈哈"
            }},
            {26, 15, 30, {
                "3|#img:1280:853:mountains|今天的合影", "3|#img:1280:853:mountains", "4|这张我闭眼了", "1|没事，很自然😂",
                "0|好累但是好开心", "2|下周继续"
            }},
            {16, 21, 10, {
                "2|#file:香山北线.gpx|下周走北线，路线发群里了", "4|北线坡有点陡", "2|所以更练腿", "0|我要带登山杖", "3|我有多的一根可以借你"
            }},
            {9, 6, 30, {
                "4|大家出门了吗", "2|地铁上", "3|我快到了", "1|我还在买早饭😂", "0|我帮你占位置", "1|>1|爱你"
            }},
            {2, 19, 0, {
                "2|周六可能下雨", "4|那改室内攀岩？", "1|我没问题", "0|我第一次，会不会很难", "2|放心，我教你", "3|我去拍你们的狼狈样子"
            }},
        }},
        {"group", "设计组", "产品设计日常沟通，需求和评审都在这里", {"zhou_min", "xu_lin", "he_jun", "sophie_l", "jack_t"}, 5, {
            {22, 10, 0, {
                "5|下周的需求评审改到周三上午", "1|收到", "0|收到", "3|前端这边周二能出第一版", "4|插画我周一给", "5|👍"
            }},
            {15, 16, 20, {
                "0|#img:1440:900:screen|设置页的新布局，大家看看", "1|左侧导航的宽度可以再窄一点", "3|>2|卡片间距是 16 吗",
                "0|>1|是的，统一 16", "2|颜色很舒服", "4|Love the icons!"
            }},
            {8, 14, 0, {
                "3|图标切图打包好了吗", "0|#file:图标切图-v7.pdf|在这", "3|谢啦", "2|#recalled|发错群了", "2|没事没事",
                "5|Release is scheduled for Thursday"
            }},
            {5, 11, 0, {
                "2|有人知道新版字体授权的事吗", "5|I'll check with legal", "3|前端先用系统字体顶着", "0|>1|我这边设计稿先不改", "2|好"
            }},
            {1, 9, 30, {
                "5|Reminder: design review tomorrow at 10", "1|材料在共享盘", "3|>1|链接发一下？", "1|#file:评审材料.pdf",
                "0|我补了两页交互说明", "1|#system:group_meeting_started|", "1|#system:group_meeting_ended|",
                "1|会上说的改动我整理到文档里了"
            }},
            {0, 4, 0, {
                "4|#img:1200:1500:abstract|New illustration for the empty state", "2|好可爱", "3|这个放在空列表里正好",
                "5|Ship it 🚀", "1|@林晓 你看下配色"
            }},
        }},
        {"group", "大学室友", "404 宿舍永不解散", {"sun_qian", "mao_mao", "chenyu"}, 0, {
            {20, 23, 10, {
                "2|#img:1280:960:cat|我家大橘又胖了", "1|哈哈哈哈这是猫还是球", "3|好想摸", "0|周末去你家撸猫", "2|欢迎，自带猫条"
            }},
            {14, 22, 40, {
                "3|还记得大二那年冬天宿舍停电吗", "1|记得！我们点蜡烛吃泡面", "0|还拍了好多照片", "2|#img:1280:960:city|翻到了这张", "3|哈哈哈哈青春啊"
            }},
            {9, 21, 30, {
                "1|姐妹们，我要结婚了！", "3|！！！", "2|恭喜恭喜🎉", "0|我已经知道了嘿嘿", "1|>1|对，晓晓是伴娘", "2|我要当司仪", "3|那我负责哭"
            }},
            {2, 22, 15, {
                "2|#img:960:1280:cat|快递箱又被占领了", "3|箱子比猫粮受欢迎系列", "0|哈哈哈哈", "1|周末聚餐别忘了"
            }},
        }},
        {"group", "Book Club 读书会", "每月一本书，月底线上讨论", {"emily_w", "sophie_l", "jack_t", "chenyu", "xu_lin", "he_jun", "zhao_lei"}, 0, {
            {28, 20, 0, {
                "1|This month's book: 《活着》 by 余华", "2|Is there an English version?", "1|Yes, 'To Live'",
                "5|我读过，很好哭", "0|我也要重读一遍", "3|Ordered the paperback"
            }},
            {20, 21, 30, {
                "2|Finished it. Crying on the subway was not a good look", "1|Haha same", "4|我还没开始看",
                "0|>1|我也是，周末开始", "6|不急，还有一周多"
            }},
            {14, 21, 0, {
                "3|Chapter 5 destroyed me", "4|同", "6|我在地铁上看哭了", "1|>3|Same here", "0|福贵的坚韧太让人难受了",
                "7|还没看到那里，别剧透"
            }},
            {4, 20, 30, {
                "1|Discussion on the 28th, 8pm, video call", "2|👍", "0|我来做个小结 PPT", "5|>1|要不要顺便选下个月的书",
                "1|Good idea, everyone bring one suggestion", "3|I vote for 《三体》", "0|>1|Jack 你已经看完两遍了吧"
            }},
        }},
    };
    // A mark such as ">3" after the speaker counts back within its own block: in the block about
    // the orange cat it stands on the fourth line and reaches the picture on the first. Inserting
    // or removing a line in between means recounting. The number after the handles never spans a
    // line by speaker 0: chenyu has 2, and the last two lines there both start with 1. A new
    // closing line by 0 would break that. The "#forward" line names liu_yang and 4, matching the
    // four lines of that chat's last block, so edit the two together.
    return all;
}

// Each entry gives the author's handle, an age in hours, the text, the picture specs, the handles
// of those who like it and the comments as pairs of handle and text. Ages are written as days
// times 24 plus hours: 6 * 24 + 3 is 147. They fall from 192 to 2, so the posts run oldest first,
// and a new one belongs where its age fits. Specs have the form width:height:scene, and the scene
// must be a name that sceneNamed knows. Empty braces mean no pictures or no comments. No author is
// listed among the likes of their own post, though one does answer in the comments.
const std::vector<PostScript>& demoPostScripts() {
    static const std::vector<PostScript> all = {
        {"chenyu", 8 * 24, "周末去了趟千岛湖，水真的好清，随手拍了几张",
         {"1600:900:sea", "960:1280:sunset", "1280:853:mountains"},
         {"tester", "wang_hao", "liu_yang", "emily_w"},
         {{"tester", "这颜色绝了！下次带我"}, {"wang_hao", "第二张用的什么镜头"}, {"chenyu", "手机拍的哈哈"}}},
        {"tester", 6 * 24 + 3, "新做的一套图标终于上线了，改了七版，感谢周敏的耐心 🙏",
         {"1440:900:screen"},
         {"zhou_min", "xu_lin", "he_jun", "sophie_l", "chenyu", "jack_t"},
         {{"zhou_min", "辛苦啦，第七版确实最好看"}, {"jack_t", "Looks super clean!"}}},
        {"emily_w", 5 * 24 + 5, "Finally tried 螺蛳粉 today. The smell... but the taste! 🍜 10/10 would eat again",
         {"1080:1350:food"},
         {"tester", "jack_t", "sophie_l"},
         {{"tester", "哈哈哈勇气可嘉"}, {"sophie_l", "Welcome to the club"}}},
        {"wang_hao", 4 * 24 + 2, "爬山打卡第 12 周，今天登顶用了 2 小时 10 分，刷新个人纪录 💪",
         {"1280:853:mountains", "2000:700:mountains"},
         {"tester", "zhao_lei", "liu_yang", "chenyu"},
         {{"zhao_lei", "下周带上我"}}},
        {"jack_t", 3 * 24 + 6, "Reading 'The Three-Body Problem' for the second time. Still blows my mind.",
         {},
         {"emily_w", "tester"},
         {}},
        {"tester", 2 * 24 + 1, "楼下新开的咖啡店，拿铁拉花好可爱，就是要排队二十分钟",
         {"1080:1080:food"},
         {"chenyu", "sun_qian", "mao_mao"},
         {{"sun_qian", "哪家哪家，周末一起去"}, {"mao_mao", "求地址！"}}},
        {"xu_lin", 28, "今天的晚霞像一幅油画",
         {"1600:700:sunset"},
         {"tester", "zhou_min", "he_jun"},
         {}},
        {"mao_mao", 20, "家里的猫又把快递箱占领了，箱子比猫粮受欢迎系列",
         {"960:1280:cat", "1280:960:cat"},
         {"tester", "chenyu", "sun_qian"},
         {{"chenyu", "大橘为重"}}},
        {"tester", 10, "周末的胶片终于冲洗出来了，这卷的绿色好温柔",
         {"1280:853:mountains", "853:1280:sea", "1280:853:sunset"},
         {"liu_yang", "chenyu", "xu_lin", "ma_teng"},
         {{"liu_yang", "这卷颜色好正"}, {"ma_teng", "构图很舒服，关注了"}}},
        {"liu_yang", 6, "有人下周去看展吗？798 那个光影展，据说很出片",
         {},
         {"chenyu"},
         {{"chenyu", "我我我！"}}},
        {"sophie_l", 2, "Weekend plan: no laptop, only books and tea 🍵",
         {"1200:1500:abstract"},
         {"emily_w"},
         {}},
    };
    // The table is a function-local static, built once on the first call and kept until the
    // program ends. The reference therefore stays valid for as long as callers need it, and they
    // can loop over it without copying. Since C++11 the first call is also guarded when several
    // threads arrive together. Being const, the table is shared by all callers, so anything that
    // has to vary, such as real times or ids, must be worked out on the reader's side.
    return all;
}
// clang-format on

}  // namespace corvena::testserver
